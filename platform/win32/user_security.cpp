#include "platform/win32/user_security.h"

#include <aclapi.h>
#include <sddl.h>

namespace platform::win32 {

std::expected<UserOnly, std::string> UserOnly::Make() {
    std::expected<std::vector<BYTE>, std::string> sid = CurrentUserSID();
    if (!sid) return std::unexpected(sid.error());
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid->data(), &text))
        return std::unexpected(LastErrorText("ConvertSidToStringSidW"));
    const LocalPtr<wchar_t> ownedText(text);
    // Owned by the user rather than by the token's default owner (the Administrators group when
    // elevated), so that an elevated and a plain copy of the same user recognise each other; no
    // inherited entries, full access for the user alone.
    const std::wstring sddl = L"O:" + std::wstring(text) + L"D:P(A;;GA;;;" + std::wstring(text) + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              nullptr))
        return std::unexpected(LastErrorText("ConvertStringSecurityDescriptorToSecurityDescriptorW"));
    UserOnly security;
    security.user_ = std::move(*sid);
    security.descriptor_.reset(descriptor);
    security.attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return security;
}

bool UserOnly::Owns(HANDLE h) const {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetSecurityInfo(h, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &raw) != ERROR_SUCCESS)
        return false;
    // `owner` points into this descriptor, which must therefore outlive the comparison.
    const LocalPtr<void> descriptor(raw);
    return owner != nullptr && EqualSid(owner, const_cast<BYTE*>(user_.data()));
}

}  // namespace platform::win32
