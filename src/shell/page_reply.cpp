#include "shell/page_reply.hpp"

#include <webkit2/webkit2.h>

namespace dupliscope {

PageReply::PageReply(MainQueue& queue, WebKitScriptMessageReply* reply, JSCContext* context)
    : queue_(queue),
      reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PageReply::~PageReply() {
    if (!answered_) send(false, "The command ended without an answer");
}

void PageReply::resolve(std::string json_text) {
    send(true, std::move(json_text));
}
void PageReply::reject(std::string error_text) {
    send(false, std::move(error_text));
}

void PageReply::send(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    // The WebKit objects are touched on the main thread only; the task owns them from here on.
    // When the loop has ended the task is dropped and they are left to the process's end.
    queue_.post([reply = reply_, context = context_, ok, text = std::move(text)] {
        if (ok) {
            // The answer crosses as its JSON text and the bridge parses it in the page: built
            // here as a script value, a large answer (a batch of thumbnails is hundreds of
            // thousands of numbers) costs fifty times more to hand across than its text does.
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
        } else {
            webkit_script_message_reply_return_error_message(reply, text.c_str());
        }
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    });
}

}  // namespace dupliscope
