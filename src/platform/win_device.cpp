#include "platform/win_device.h"

#include <windows.h>

#include <cstring>

#include "platform/win_hid_device.h"

namespace vorn::windows_platform {

namespace {

constexpr std::size_t kMaxReport = 258;

class WinDevice final : public linux_platform::OpenDevice {
public:
    explicit WinDevice(HANDLE handle) : handle_(handle), hid_(Hid_Functions()) {}
    ~WinDevice() override { CloseHandle(handle_); }

    bool SendFeature(const std::uint8_t* report, std::size_t size) override {
        if (hid_ == nullptr || size < 1 || size > kMaxReport) return false;
        std::memcpy(buffer_, report, size); // HidD_SetFeature takes a writable buffer
        const bool sent = hid_->setFeature(handle_, buffer_, static_cast<ULONG>(size)) != 0;
        SecureZeroMemory(buffer_, size); // reports carry access codes and keys
        return sent;
    }

    FeatureReadResult GetFeature(std::uint8_t* buffer, std::size_t size, std::size_t* received) override {
        *received = 0;
        if (hid_ == nullptr || size < 1 || size > kMaxReport) return FeatureReadResult::kFailed;
        if (hid_->getFeature(handle_, buffer, static_cast<ULONG>(size)) != 0) {
            *received = size; // the class driver delivers the whole report
            return FeatureReadResult::kDone;
        }
        return GetLastError() == ERROR_SEM_TIMEOUT ? FeatureReadResult::kNotReady : FeatureReadResult::kFailed;
    }

    bool IoControl(std::uint32_t code, const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                   std::size_t outputCapacity, std::size_t* returned) override {
        *returned = 0;
        if (inputSize > 0xFFFF || outputCapacity > 0xFFFF) return false;
        DWORD got = 0;
        // The input is only read; the declaration takes a plain pointer.
        if (!DeviceIoControl(handle_, code, const_cast<std::uint8_t*>(input), static_cast<DWORD>(inputSize), output,
                             static_cast<DWORD>(outputCapacity), &got, nullptr)) {
            return false;
        }
        if (got > outputCapacity) return false;
        *returned = got;
        return true;
    }

private:
    HANDLE handle_;
    const HidFunctions* hid_;
    std::uint8_t buffer_[kMaxReport];
};

} // namespace

std::unique_ptr<linux_platform::OpenDevice> WinDevice_Open(const wchar_t* path, std::int32_t shareFlags) {
    const HANDLE handle =
        CreateFileW(path, GENERIC_READ, static_cast<DWORD>(shareFlags), nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::make_unique<WinDevice>(handle);
}

} // namespace vorn::windows_platform
