// The product's texts and the maker's web pages.
export const PRODUCT_NAME = 'Dupliscope';
export const VERSION_TEXT = '5.0';
export const TAGLINE = 'Find duplicate and similar photos, keep the best, free the space.';

// The maker's web pages, opened from the About box.
export const WEB_PAGES = Object.freeze({
  SUPPORT: 'https://dupliscope.invalid/support',
  PRIVACY: 'https://dupliscope.invalid/privacy',
  TERMS: 'https://dupliscope.invalid/terms',
  EULA: 'https://dupliscope.invalid/eula',
});
