#pragma once
// AddressSanitizer reserves terabytes of address space for its shadow memory, so a build with it
// cannot bound a worker by address space and bounds each allocation instead.
namespace dupliscope::workers {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

}  // namespace dupliscope::workers
