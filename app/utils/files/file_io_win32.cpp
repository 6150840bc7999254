#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/utils/files/file_io.h"
#include "platform/win32/wide.h"

namespace utils {
namespace {

using platform::win32::LocalPtr;
using platform::win32::Narrow;
using platform::win32::SystemErrorText;
using platform::win32::Wide;

Error sysError(std::string_view op, const std::string& path, DWORD code = GetLastError()) {
    return Error(std::string(op) + " " + path + ": " + SystemErrorText(code));
}

HANDLE asHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

bool writeAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

Status writeAndClose(HANDLE file, std::string_view bytes, const std::string& path, bool sync) {
    Status ok;
    if (!writeAll(file, bytes)) ok = Fail(sysError("write", path));
    if (ok && sync && !FlushFileBuffers(file)) ok = Fail(sysError("sync", path));
    if (!CloseHandle(file) && ok) ok = Fail(sysError("close", path));
    return ok;
}

HANDLE create(const std::string& path, DWORD access, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, flags, nullptr);
}

// Renames `from` over `to`. A reader that opened `to` without sharing its deletion (the C runtime's
// streams, most programs, a virus scanner) makes that fail for as long as it holds the file open, so a
// refused rename is tried again for a while, as those readers come and go.
bool renameOver(const std::string& from, const std::string& to) {
    const std::wstring source = Wide(from), target = Wide(to);
    for (DWORD waited = 0;;) {
        if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return true;
        const DWORD code = GetLastError();
        const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
        if (!held || waited >= 2000) return false;
        const DWORD pause = std::min<DWORD>(waited / 4 + 1, 50);
        Sleep(pause);
        waited += pause;
    }
}

// Rights by which an account could change a file or what a folder holds.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The installer service, which owns what lies under Program Files.
constexpr std::string_view kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

std::string sidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return "another account";
    const LocalPtr<wchar_t> owned(text);
    return Narrow(text);
}

// Accounts whose write access says nothing about other users: the user, the system, the
// administrators, the installer service, and the creator-owner placeholder of inherited entries.
bool trustedWriter(PSID sid, const std::vector<BYTE>& user) {
    return EqualSid(sid, const_cast<BYTE*>(user.data())) || IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinCreatorOwnerSid) ||
           sidText(sid) == kTrustedInstaller;
}

// Windows counts file times in 100 ns steps from 1601.
constexpr int64_t kFileTimeTo1970 = 116'444'736'000'000'000;

Result<FileIdentity> identityOf(HANDLE file, const std::string& path) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return Fail(sysError("stat", path));
    if (GetFileType(file) != FILE_TYPE_DISK || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return Fail(path + ": not a regular file");
    const auto join = [](DWORD high, DWORD low) { return uint64_t{high} << 32 | low; };
    const auto written =
        static_cast<int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    return FileIdentity{.Device = info.dwVolumeSerialNumber,
                        .Index = join(info.nFileIndexHigh, info.nFileIndexLow),
                        .Size = static_cast<int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                        .ModifiedNs = (written - kFileTimeTo1970) * 100};
}

bool isLink(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::tm LocalTime(std::time_t t) {
    std::tm tm{};
    localtime_s(&tm, &t);
    return tm;
}

Status ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string tmp;
    for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(GetTickCount64()) + "-" + std::to_string(attempt);
        file = create(tmp, GENERIC_WRITE, CREATE_NEW);
        if (file == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100))
            return Fail(sysError("open", tmp));
    }
    Status ok = writeAndClose(file, bytes, tmp, true);
    if (ok && !renameOver(tmp, path)) ok = Fail(sysError("rename", path));
    if (!ok) DeleteFileW(Wide(tmp).c_str());
    return ok;
}

std::string UntrustedBecause(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    const DWORD code = GetNamedSecurityInfoW(Wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, &dacl, nullptr, &raw);
    if (code != ERROR_SUCCESS) return "its access list cannot be read: " + SystemErrorText(code);
    const LocalPtr<void> descriptor(raw);
    if (dacl == nullptr) return "it has no access list: anyone may write to it";
    const auto user = platform::win32::CurrentUserSID();
    if (!user) return user.error();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Entries only passed on to what the folder will hold do not apply to it.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
            continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const PSID sid = &allowed->SidStart;
        if ((allowed->Mask & kWriteRights) != 0 && !trustedWriter(sid, *user))
            return "other users may write to it (" + sidText(sid) + ")";
    }
    return "";
}

Status WriteFile(const std::string& path, std::string_view bytes, unsigned /*mode*/) {
    HANDLE file = create(path, GENERIC_WRITE, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return Fail(sysError("open", path));
    return writeAndClose(file, bytes, path, false);
}

Result<std::optional<NewFile>> NewFile::Create(const std::string& path, unsigned /*mode*/) {
    // CREATE_NEW fails for any existing name, links included, and never follows one.
    HANDLE file = create(path, GENERIC_WRITE, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) return std::optional<NewFile>();
        return Fail(sysError("open", path, code));
    }
    return std::optional<NewFile>(NewFile(reinterpret_cast<std::intptr_t>(file), path));
}

Status NewFile::Append(std::string_view bytes) {
    if (handle_ == -1) return Fail("write " + path_ + ": file closed");
    if (!writeAll(asHandle(handle_), bytes)) return Fail(sysError("write", path_));
    return {};
}

Status NewFile::Close() {
    if (handle_ == -1) return {};
    if (!CloseHandle(asHandle(std::exchange(handle_, -1)))) return Fail(sysError("close", path_));
    return {};
}

Result<ReadOnlyFile> ReadOnlyFile::Open(const std::string& path) {
    HANDLE file = create(path, GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return Fail(sysError("open", path));
    return ReadOnlyFile(reinterpret_cast<std::intptr_t>(file), path);
}

Result<FileIdentity> IdentifyFile(const std::string& path) {
    // No access asked: the identity of a file this user may not read is known all the same.
    HANDLE file = create(path, 0, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return Fail(sysError("stat", path));
    Result<FileIdentity> identity = identityOf(file, path);
    CloseHandle(file);
    return identity;
}

Result<ReadOnlyFile> ReadOnlyFile::OpenAdmitted(const std::string& path,
                                                const std::optional<FileIdentity>& admitted) {
    // The link itself, not what it leads to.
    HANDLE handle = create(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) return Fail(sysError("open", path));
    if (isLink(handle)) {
        CloseHandle(handle);
        // Admitted through a link: the link may be read through while it still leads to that file.
        if (!admitted) return Fail(kFileReplacedMessage);
        handle = create(path, GENERIC_READ, OPEN_EXISTING);
        if (handle == INVALID_HANDLE_VALUE) return Fail(sysError("open", path));
    }
    ReadOnlyFile file(reinterpret_cast<std::intptr_t>(handle), path);
    Result<FileIdentity> now = file.Identity();
    if (!now || (admitted && *now != *admitted)) return Fail(kFileReplacedMessage);
    return file;
}

Result<FileIdentity> ReadOnlyFile::Identity() const {
    return identityOf(asHandle(handle_), path_);
}

void ReadOnlyFile::close() {
    if (handle_ != -1) CloseHandle(asHandle(handle_));
    handle_ = -1;
}

Result<int64_t> ReadOnlyFile::Size() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(asHandle(handle_), &size)) return Fail(sysError("stat", path_));
    return static_cast<int64_t>(size.QuadPart);
}

Result<size_t> ReadOnlyFile::ReadAt(std::span<unsigned char> buffer, int64_t offset) const {
    size_t done = 0;
    while (done < buffer.size()) {
        // An explicit offset for every read: the handle's own position is never relied on.
        OVERLAPPED at{};
        const uint64_t position = static_cast<uint64_t>(offset) + done;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(buffer.size() - done, 1u << 30));
        if (!::ReadFile(asHandle(handle_), buffer.data() + done, want, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return Fail(sysError("read", path_));
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

AppendFile* AppendFile::Open(const std::string& path) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end, as O_APPEND does.
    HANDLE file = create(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
    return file != INVALID_HANDLE_VALUE ? new AppendFile(reinterpret_cast<std::intptr_t>(file)) : nullptr;
}

AppendFile& AppendFile::StandardError() {
    static AppendFile standardError(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)));
    return standardError;
}

void AppendFile::Append(std::string_view line) {
    (void)writeAll(asHandle(handle_), line);
}

}  // namespace utils
