// Card sessions and the access code of one dongle.
#include "api/api_dongle.h"

extern "C" {

// Opens and closes a dongle's card session, verifies its access code and reports its last code. A
// null dongle gives 0 from open and close, but VORN_ERR_NO_DONGLE from the two functions that
// return a code.
int vorn_dongle_open(vorn_dongle* dongle) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_Open(*vorn::api::Device(dongle));
}

int vorn_dongle_close(vorn_dongle* dongle) {
    if (dongle == nullptr) return 0;
    return vorn::Dongle_Close(*vorn::api::Device(dongle));
}

int16_t vorn_dongle_login(vorn_dongle* dongle, const uint8_t access_code[VORN_ACCESS_CODE_BYTES]) {
    if (dongle == nullptr) return VORN_ERR_NO_DONGLE;
    vorn::DongleDevice& device = *vorn::api::Device(dongle);
    if (access_code == nullptr) {
        vorn::api::Refuse(device);
        return VORN_ERR_REFUSED_ARGUMENT;
    }
    return vorn::Dongle_Login(device, access_code);
}

int16_t vorn_dongle_last_error(const vorn_dongle* dongle) {
    if (dongle == nullptr) return VORN_ERR_NO_DONGLE;
    // Only reads the record, so asking again gives the same code until another operation changes
    // it.
    return vorn::api::Device(dongle)->lastError;
}

} // extern "C"
