#pragma once

#include <string>
#include <string_view>

namespace devsite {

// A small PNG picture of the captcha text (letters and digits of the captcha alphabet).
std::string CaptchaPNG(std::string_view text);

}  // namespace devsite
