// The awaited confirmation: shows the modal and resolves true on its confirm button, false on its
// cancel button. The modal has no other way out. Arguments are elements or their ids.
import { element, show, hide } from '../components/dom.js';

export function askConfirm(modal, confirmButton, cancelButton) {
  const overlay = element(modal);
  const yes = element(confirmButton);
  const no = element(cancelButton);
  show(overlay);
  return new Promise((resolve) => {
    const finish = (answer) => {
      hide(overlay);
      yes.removeEventListener('click', onYes);
      no.removeEventListener('click', onNo);
      resolve(answer);
    };
    const onYes = () => finish(true);
    const onNo = () => finish(false);
    yes.addEventListener('click', onYes);
    no.addEventListener('click', onNo);
  });
}
