/*
 * TRANSITIONAL: the version 1 API, in the tree only (never installed) until
 * the tool and the PKCS #11 module use <vorn/vorn.h> (version 2).
 *
 * libvorn: the client library of the Vorn USB dongle.
 *
 * One header for everything a program needs: find the attached dongles of
 * the product, open a session on one, and use its services (LED, serial
 * number, GUSN, clock, timer, the two data areas, TEA, HMAC-SHA1, TDES and
 * the three RSA key-pair slots). Dongles are reached through hidraw, or
 * through a simulated dongle (vorn-dongle-sim) of the same user.
 *
 * Conventions
 * - C-callable; every function is thread-compatible, not thread-safe: use
 *   the library from one thread at a time (serialise calls yourself).
 *   Several processes may share a dongle: each exchange holds the dongle's
 *   lock, whose wait is bounded (about 10 s, then the call fails and
 *   vorn_last_link_reason() says VORN_LINK_BUSY).
 * - Operations on a dongle return 1 on success and 0 on failure; the failure's
 *   API code (negative, or 0 for an argument refused before the dongle was
 *   addressed) is then in vorn_dongle_last_error(). vorn_dongle_login()
 *   returns the code itself. No output is written on failure unless the
 *   function says otherwise.
 * - Buffers cross with a capacity: `*length` is the capacity on the way in
 *   and the bytes delivered on the way out. Where a function says "output
 *   needs N bytes" instead, its length argument is only written.
 * - "Addresses the dongle" marks the calls that exchange data with it.
 */
#ifndef VORN_VORN1_H
#define VORN_VORN1_H

#include <stddef.h>
#include <stdint.h>

#include <vorn/version.h>

#if defined(VORN_STATIC)
#define VORN_API
#elif defined(VORN_BUILDING_LIBRARY)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- version */

/* The library's version as text ("1.0.0"), the same as VORN_VERSION_STRING
 * of the header it was built with. */
VORN_API const char *vorn_version(void);
/* VORN_VERSION_NUMBER of the built library: major * 10000 + minor * 100 + patch. */
VORN_API uint32_t vorn_version_number(void);

/* ------------------------------------------------------------ error texts */

/* Kinds of internal codes behind an API code. */
#define VORN_ERROR_KIND_APPLET 0 /* status byte of a card program */
#define VORN_ERROR_KIND_CARD 1   /* card-layer result or ISO 7816-4 status word */
#define VORN_ERROR_KIND_CRYPTO 2 /* host cryptography result */

#define VORN_ERR_REFUSED_ARGUMENT 0 /* refused before the dongle was addressed */
#define VORN_ERR_NO_DONGLE (-1)     /* no dongle of the product is attached */
#define VORN_ERR_LOCKED (-9)        /* write to a locked area or key-pair slot */
#define VORN_ERR_CARD_DEFAULT (-99)
#define VORN_ERR_APPLET_DEFAULT (-299)
#define VORN_ERR_CRYPTO_DEFAULT (-399)

/* An English text for an API code ("the data area or key-pair slot is locked");
 * a generic text for codes the library does not know. Never NULL; static. */
VORN_API const char *vorn_error_text(int16_t api_code);

/* One internal code the library turns into an API code. */
typedef struct vorn_internal_code {
    int32_t kind;      /* VORN_ERROR_KIND_* */
    int32_t code;      /* as its source produces it (status word 0x6A82, ...) */
    const char *text;  /* what it means; static */
} vorn_internal_code;

/* The internal codes behind an API code, in table order, into
 * codes[0..capacity). Returns how many there are (also when more than
 * capacity); 0 for the defaults and codes that have none. */
VORN_API size_t vorn_error_internal_codes(int16_t api_code, vorn_internal_code *codes, size_t capacity);

/* The text of one internal code; NULL when the library does not know it. */
VORN_API const char *vorn_internal_code_text(int32_t kind, int32_t code);

/* Every API code the library can report: those of its error table in table
 * order, then the three defaults and 0. Returns the number (also when more
 * than capacity). */
VORN_API size_t vorn_error_codes(int16_t *codes, size_t capacity);

/* ------------------------------------------------------- link failures */

/* Why the most recent exchange of this process with any dongle failed at
 * the link, below the card (reset by every successful exchange). */
#define VORN_LINK_OK 0
#define VORN_LINK_BUSY 1           /* another process held the dongle's lock past the wait bound */
#define VORN_LINK_NOT_ANSWERING 2  /* the dongle did not answer in time */
#define VORN_LINK_GONE 3           /* the dongle was unplugged, or its handle is no longer valid */
#define VORN_LINK_PERMISSION 4     /* the device node may not be opened by this user */
#define VORN_LINK_MALFORMED 5      /* the dongle's answer was cut or not framed as a report */
#define VORN_LINK_IO 6             /* any other failure of the operating system */

VORN_API int vorn_last_link_reason(void);
/* "dongle busy: another process holds it", ...; static, never NULL. */
VORN_API const char *vorn_link_reason_text(int reason);

/* ------------------------------------------------------------- tracing */

/* Receives one line per exchange step (report, APDU, program request and
 * answer, status), without a line end. The access code, keys, lock codes,
 * key blobs and plaintexts are masked. */
typedef void (*vorn_trace_callback)(void *context, const char *line);

/* Installs a trace receiver (NULL turns tracing off). Without one, setting
 * VORN_DEBUG=1 in the environment writes the trace to stderr. */
VORN_API void vorn_set_trace(vorn_trace_callback callback, void *context);

/* ------------------------------------------------------- build settings */

#define VORN_ACCESS_CODE_BYTES 8
#define VORN_PRODUCT_CODE_BYTES 8
#define VORN_TDES_IV_BYTES 8

/* What this build of the library was configured with (the access code is
 * not disclosed). */
typedef struct vorn_settings {
    char product_code[VORN_PRODUCT_CODE_BYTES + 1]; /* NUL-terminated */
    uint32_t area1_lock_code;
    uint32_t area2_lock_code;
    uint32_t rsa_lock_code;
    uint8_t tdes_iv[VORN_TDES_IV_BYTES];
} vorn_settings;

VORN_API void vorn_get_settings(vorn_settings *settings);

/* ---------------------------------------------------------- device list */

/* One attached dongle of the product with an open session. Owned by the
 * library's device list: every refresh and every clear closes and destroys
 * the dongles handed out before, so keep no pointer across one. */
typedef struct vorn_dongle vorn_dongle;

#define VORN_KIND_HID 1    /* a HID interface (hidraw, or a simulated one) */
#define VORN_KIND_DRIVER 2 /* the legacy driver's interface (simulated only on Linux) */
#define VORN_PATH_CAPACITY 260

/* Rebuilds the device list: finds every attached dongle of the product,
 * opens its session, verifies the access code and reads the size of data
 * area 1. 1 when rebuilt (possibly empty); 0 with vorn_list_last_error() set.
 * Addresses every attached dongle. */
VORN_API int vorn_refresh_list(void);
/* Closes every session and empties the list. Addresses the open dongles. */
VORN_API void vorn_clear_list(void);
/* The API code of the last failed refresh. */
VORN_API int16_t vorn_list_last_error(void);
/* The number of dongles in the list (0 before the first refresh). */
VORN_API int vorn_list_count(void);
/* The dongle at index 0..count-1 in discovery order; NULL otherwise. */
VORN_API vorn_dongle *vorn_list_dongle(int index);
/* The first dongle, refreshing once when the list is empty; NULL when there
 * is still none. */
VORN_API vorn_dongle *vorn_first_dongle(void);

/* What the library knows of a listed dongle without addressing it. */
typedef struct vorn_dongle_facts {
    int32_t kind;                   /* VORN_KIND_* */
    uint32_t slot;                  /* the library's device slot, 0..126 */
    uint16_t card_version;          /* version word of the card, e.g. 0x0230 */
    int16_t area1_size;             /* bytes of data area 1; -1 when unknown */
    char path[VORN_PATH_CAPACITY];  /* "/dev/hidraw3", "sim:/run/user/1000/vorn-sim/a.hid" */
} vorn_dongle_facts;

/* 1 with the facts; 0 when dongle or facts is NULL. */
VORN_API int vorn_dongle_describe(const vorn_dongle *dongle, vorn_dongle_facts *facts);

/* Devices that exist but could not be used by the last refresh (for example
 * a hidraw node this user may not open without the udev rule). The window of
 * the demonstration program ignores them; tools show them. */
typedef struct vorn_unusable_device {
    int32_t kind;                   /* VORN_KIND_* */
    int reason;                     /* VORN_LINK_* */
    int os_error;                   /* errno when known, else 0 */
    char path[VORN_PATH_CAPACITY];
    char text[160];                 /* "permission denied", ... */
} vorn_unusable_device;

VORN_API int vorn_list_unusable_count(void);
/* 1 with the record; 0 for an index out of range or a NULL record. */
VORN_API int vorn_list_unusable(int index, vorn_unusable_device *device);

/* ------------------------------------------------------------- sessions */

/* 1 when the card session is open (it already is after a refresh); 0 with
 * the last error set. Addresses the dongle. */
VORN_API int vorn_dongle_open(vorn_dongle *dongle);
/* 1 when closed (or not open). Addresses the dongle. */
VORN_API int vorn_dongle_close(vorn_dongle *dongle);
/* Verifies an access code of 8 ASCII digits: 0 on success, otherwise the
 * API code, also left as the last error. Addresses the dongle unless the card
 * reports the code as already verified. */
VORN_API int16_t vorn_dongle_login(vorn_dongle *dongle, const uint8_t access_code[VORN_ACCESS_CODE_BYTES]);
/* The API code of the dongle's last failed operation. */
VORN_API int16_t vorn_dongle_last_error(const vorn_dongle *dongle);

/* ------------------------------------------------------- small services */

#define VORN_GUSN_BYTES 8
#define VORN_LED_BLINK_DEFAULT 5
#define VORN_RTC_CAPACITY 244

/* All of these address the dongle. */
VORN_API int vorn_get_serial_no(vorn_dongle *dongle, int32_t *serial);
/* Needs the session open (vorn_dongle_open). */
VORN_API int vorn_get_gusn(vorn_dongle *dongle, uint8_t gusn[VORN_GUSN_BYTES]);
VORN_API int vorn_led_off(vorn_dongle *dongle);
/* parameter: the dongle's blink parameter, 0 to 255. */
VORN_API int vorn_led_blink(vorn_dongle *dongle, int32_t parameter);
/* The clock's answer (seconds since 1970 UTC in bytes 0-3, little-endian);
 * *length in: capacity (VORN_RTC_CAPACITY is always enough), out: bytes. */
VORN_API int vorn_get_rtc_time(vorn_dongle *dongle, uint8_t *buffer, size_t *length);
/* Resets the timer to zero; start with flag 1 (other flags stop it). One
 * count is about 2.7 microseconds. */
VORN_API int vorn_set_timer(vorn_dongle *dongle);
VORN_API int vorn_start_timer(vorn_dongle *dongle, int32_t flag);
VORN_API int vorn_stop_timer(vorn_dongle *dongle, int32_t flag);
VORN_API int vorn_get_timer(vorn_dongle *dongle, uint32_t *count);

/* ----------------------------------------------------------- data areas */

#define VORN_AREA_ONE 0
#define VORN_AREA_TWO 1
#define VORN_MAX_READ_PER_REQUEST 244

/* Size of data area VORN_AREA_ONE or VORN_AREA_TWO. Addresses the dongle. */
VORN_API int vorn_get_mem_size(vorn_dongle *dongle, uint16_t area, int16_t *size);
/* Lengths are clamped to the area's end; offsets at or past the end and
 * negative lengths are refused with last error 0. At most
 * VORN_MAX_READ_PER_REQUEST bytes per read (more: last error 0) and
 * VORN_MAX_REQUEST_DATA bytes per write (more: last error -51); both refusals
 * come before anything is sent. Address the dongle. */
VORN_API int vorn_write_memory(vorn_dongle *dongle, uint16_t area, int16_t offset, int16_t length,
                               const uint8_t *bytes);
VORN_API int vorn_read_memory(vorn_dongle *dongle, uint16_t area, int16_t offset, int16_t length, uint8_t *output);
/* mode 1 locks, any other mode unlocks, with the area's lock code
 * (vorn_settings). A locked area refuses writes with VORN_ERR_LOCKED. */
VORN_API int vorn_lock_memory(vorn_dongle *dongle, uint16_t area, int32_t mode, uint32_t lock_code);
/* Data area 1 as 32-bit little-endian values, value k at offset 4k; count
 * values, at most the area's size / 4 (more are cut to that), in requests of
 * 128 bytes. */
VORN_API int vorn_write_fields(vorn_dongle *dongle, int16_t count, const uint32_t *values);
VORN_API int vorn_read_fields(vorn_dongle *dongle, int16_t count, uint32_t *values);

/* ------------------------------------------------------------------ TEA */

#define VORN_TEA_ENCRYPT 1
#define VORN_TEA_DECRYPT 2
#define VORN_TEA_WRITE_KEY 3

/* Modes 1 and 2 replace the 8 bytes by the result; mode 3 writes the 16-byte
 * key. Addresses the dongle. */
VORN_API int vorn_tea(vorn_dongle *dongle, uint8_t mode, uint8_t *bytes);

/* -------------------------------------------------------- HMAC and TDES */

#define VORN_HMAC_KEY_BYTES 25
#define VORN_HMAC_DIGEST_BYTES 20
#define VORN_TDES_KEY_BYTES 16
#define VORN_TDES_ENCRYPT 6
#define VORN_TDES_DECRYPT 7
#define VORN_MAX_REQUEST_DATA 235 /* HMAC text, TDES input, data-area write */
#define VORN_MAX_RESPONSE_DATA 244

/* All address the dongle. */
VORN_API int vorn_write_hmac_key(vorn_dongle *dongle, const uint8_t key[VORN_HMAC_KEY_BYTES]);
/* text: 0 to VORN_MAX_REQUEST_DATA bytes. *length in: capacity, out: the
 * digest's length (also when longer than the capacity and fewer bytes were
 * copied). A zero byte follows the copied bytes: output needs capacity + 1. */
VORN_API int vorn_hmac_sha1(vorn_dongle *dongle, const uint8_t *text, int16_t text_length, uint8_t *output,
                            int16_t *length);
VORN_API int vorn_write_tdes_key(vorn_dongle *dongle, const uint8_t key[VORN_TDES_KEY_BYTES]);
/* Two-key TDES in CBC mode with PKCS #7 padding computed by the dongle. mode
 * VORN_TDES_ENCRYPT or VORN_TDES_DECRYPT; input 0 to VORN_MAX_REQUEST_DATA
 * bytes; output needs VORN_MAX_RESPONSE_DATA bytes. The dongle's output is
 * returned unchanged. */
VORN_API int vorn_tdes(vorn_dongle *dongle, uint8_t mode, const uint8_t iv[VORN_TDES_IV_BYTES], const uint8_t *input,
                       int16_t input_length, uint8_t *output, int16_t *output_length);

/* ----------------------------------------------------------- RSA keys */

#define VORN_KEY_PAIRS 3          /* slots 0, 1, 2 */
#define VORN_RSA_BITS 1024
#define VORN_RSA_BYTES 128
#define VORN_RSA_PRIME_BYTES 64
#define VORN_PUBLIC_BLOB_BYTES 136
#define VORN_PRIVATE_BLOB_BYTES 330
#define VORN_PUBLIC_BLOB_CAPACITY 244
#define VORN_PRIVATE_KEY_FILE "vorndongle.privkey"
#define VORN_PUBLIC_KEY_FILE "vorndongle.pubkey"

/* An RSA public key: numbers big-endian, right-aligned in their fields. */
typedef struct vorn_rsa_public_key {
    uint32_t bits;
    uint8_t modulus[VORN_RSA_BYTES];
    uint8_t exponent[VORN_RSA_BYTES];
} vorn_rsa_public_key;

/* An RSA private key from outside (an imported PEM file, ...): numbers
 * big-endian, right-aligned. p and q may come in either order; the library
 * orders them and computes the CRT values itself. */
typedef struct vorn_rsa_private_key {
    uint32_t bits;
    uint8_t modulus[VORN_RSA_BYTES];
    uint8_t public_exponent[VORN_RSA_BYTES];
    uint8_t private_exponent[VORN_RSA_BYTES];
    uint8_t prime1[VORN_RSA_PRIME_BYTES];
    uint8_t prime2[VORN_RSA_PRIME_BYTES];
} vorn_rsa_private_key;

/* Makes a new 1024-bit key pair on this computer and writes it into slot
 * key_pair (0..2). No copy of the private key stays. Addresses the dongle. */
VORN_API int vorn_generate_rsa_key_pair(vorn_dongle *dongle, int16_t key_pair);
/* Makes a new key pair into VORN_PRIVATE_KEY_FILE (330 bytes, mode 0600) and
 * VORN_PUBLIC_KEY_FILE (136 bytes) in the current directory; each file is
 * created new and renamed over the name. 1 on success; 0 with *api_error the
 * API code, or 0 and *os_error the errno when a file could not be written.
 * Does not address a dongle. */
VORN_API int vorn_generate_rsa_key_files(int16_t *api_error, int *os_error);
/* Writes a piece of a blob into slot key_pair: key_part 1 the private blob,
 * 0 the public blob. Addresses the dongle. */
VORN_API int vorn_write_rsa_key_pair(vorn_dongle *dongle, uint8_t key_part, int16_t key_pair, uint16_t whole_length,
                                     uint16_t offset, uint16_t length, const uint8_t *piece);
/* Writes a whole key pair (private blob, then public blob) into a slot, in
 * the pieces the dongle takes. Addresses the dongle. */
VORN_API int vorn_write_rsa_key_blobs(vorn_dongle *dongle, int16_t key_pair, const uint8_t *private_blob,
                                      size_t private_length, const uint8_t *public_blob, size_t public_length);
/* flag nonzero locks, 0 unlocks, with the build's RSA lock code. A locked
 * slot refuses a new key with VORN_ERR_LOCKED. Addresses the dongle. */
VORN_API int vorn_lock_rsa_key_pair(vorn_dongle *dongle, int16_t key_pair, int32_t flag);
/* The slot's public blob; output needs VORN_PUBLIC_BLOB_CAPACITY bytes;
 * *length (may be NULL) receives its length. Addresses the dongle. */
VORN_API int vorn_get_rsa_public_key(vorn_dongle *dongle, int16_t key_pair, uint8_t *output, size_t *length);
/* PKCS #1 v1.5 (block type 2) on the host with the slot's public key:
 * message at most VORN_RSA_BYTES - 11 bytes; output needs VORN_RSA_BYTES.
 * Addresses the dongle (to read the public key). */
VORN_API int vorn_rsa_encrypt(vorn_dongle *dongle, int16_t key_pair, const uint8_t *message, int16_t message_length,
                              uint8_t *output, int32_t *output_length);
/* Decryption by the dongle with the slot's private key. *output_length in:
 * capacity, out: the plaintext's length; a zero byte follows the plaintext,
 * so it must fit with one byte to spare. Addresses the dongle. */
VORN_API int vorn_rsa_decrypt(vorn_dongle *dongle, int16_t key_pair, const uint8_t *ciphertext,
                              int16_t ciphertext_length, uint8_t *output, int16_t *output_length);

/* Key blobs and PEM, on the host only. Results: 0 on success, otherwise a
 * host cryptography code (VORN_ERROR_KIND_CRYPTO; vorn_internal_code_text). */

/* Reads a public blob (one modulus and one exponent item, in either order). */
VORN_API int32_t vorn_decode_public_blob(const uint8_t *blob, size_t length, vorn_rsa_public_key *key);
/* *length in: capacity (VORN_PUBLIC_BLOB_CAPACITY is enough), out: bytes. */
VORN_API int32_t vorn_encode_public_blob(const vorn_rsa_public_key *key, uint8_t *blob, size_t *length);
/* The private blob (VORN_PRIVATE_BLOB_BYTES for 1024 bits) and the public
 * blob of an outside key; refuses keys whose numbers do not form a key pair.
 * Wipes its work buffers. */
VORN_API int32_t vorn_encode_key_blobs(const vorn_rsa_private_key *key, uint8_t *private_blob, size_t *private_length,
                                       uint8_t *public_blob, size_t *public_length);
/* A "BEGIN PUBLIC KEY" PEM text (SubjectPublicKeyInfo, rsaEncryption),
 * NUL-terminated. *length in: capacity, out: the text's length without the
 * NUL. 1 on success; 0 when the capacity is too small (then *length is the
 * capacity needed, NUL included) or the key is unusable. 512 bytes are
 * enough for a 1024-bit key. */
VORN_API int vorn_public_key_pem(const vorn_rsa_public_key *key, char *pem, size_t *length);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN1_H */
