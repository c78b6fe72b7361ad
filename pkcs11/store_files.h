// The store's files (store.h), one form per platform: store_files.cpp for
// POSIX systems ($XDG_DATA_HOME/vorn/pkcs11, 0700 directories, 0600 files,
// flock), store_files_windows.cpp for Windows (%LOCALAPPDATA%\Vorn\pkcs11,
// access lists for this user alone, LockFileEx). Either refuses a place
// another user owns or may open, and says why once (Store_SayOnce).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <p11-kit/pkcs11.h>

namespace vorn::p11 {

inline constexpr std::size_t kStoreMaxFileBytes = 4 * 1024 * 1024;
inline constexpr int kStoreLockWaitMilliseconds = 10000;

// The text of a dongle's file; *exists false (and CKR_OK) when it has none.
CK_RV StoreFiles_Read(uint32_t serial, std::string* text, bool* exists);

// Under the dongle's lock file (bounded wait): change gets the file's text
// (and whether there is a file) and returns CKR_OK to have its new text
// land by rename.
CK_RV StoreFiles_Update(uint32_t serial, const std::function<CK_RV(std::string& text, bool exists)>& change);

// Says a refusal on standard error, once per process and text.
void Store_SayOnce(const std::string& text);

} // namespace vorn::p11
