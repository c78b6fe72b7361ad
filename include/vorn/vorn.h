/*
 * libvorn 2: the client library of the Vorn USB dongle.
 *
 * One header for everything a program needs: find the attached dongles,
 * open one, and use its services (LED, serial number, GUSN, clock, timer,
 * the two data areas, TEA, HMAC-SHA1, TDES and the three RSA key-pair
 * slots). Dongles are reached through hidraw, or through a simulated dongle
 * (vorn-dongle-sim) of the same user.
 *
 * Objects
 *   vorn_profile   the settings that tie the library to one vendor's dongles
 *                  (product code, access code, request access value, lock
 *                  codes, TDES initial value). Owned by the caller.
 *   vorn_ctx       a library context: owns its copy of a profile, its trace
 *                  receiver and its view of the attached devices. Two
 *                  contexts in one process never disturb each other (a
 *                  program and a PKCS #11 module it loads each have their own).
 *   vorn_dev_list  a snapshot of the attached devices, made by one scan.
 *                  Owned by the caller; it does not change afterwards.
 *   vorn_dev_info  one entry of a snapshot; lives as long as its list.
 *   vorn_dev       an open dongle. Owned by the caller. A handle never
 *                  re-binds: once its dongle is unplugged every call on it
 *                  fails with VORN_ERR_GONE, also when another dongle has
 *                  taken its place since.
 *   vorn_rsa_key   an RSA key (public, or private with its primes) as
 *                  big-endian byte strings; wiped when freed.
 *
 * Return convention
 *   Every function that can fail returns int: 0 (VORN_OK) on success, or a
 *   negative code. Codes -1 to -399 are the dongle's API codes (a card-layer
 *   result, a status byte of a card program or a host cryptography result,
 *   mapped by the library's error table); codes from -1000 down are the
 *   library's own (VORN_ERR_*). vorn_strerror() gives the text of any code.
 *   No output is written on failure unless the function says otherwise.
 *   Accessors that cannot fail return their value directly.
 *
 * Lengths
 *   Every length is size_t. Where a function takes `size_t *len` with an
 *   output buffer, *len is the buffer's capacity on the way in and the number
 *   of bytes written on the way out; never a byte is written past the
 *   capacity. When the capacity is too small the function returns
 *   VORN_ERR_BUFFER_TOO_SMALL, sets *len to the size needed and writes
 *   nothing else. Texts are NUL-terminated and their *len counts the NUL.
 *
 * Threads
 *   A profile: one thread at a time. A context: any thread, at the same time
 *   (its functions lock what they share). A list: any thread once made
 *   (read-only). A handle: calls on one handle are serialised by the library
 *   (a second thread waits for the first); different handles run in
 *   parallel, also when they belong to one context. Every exchange with a
 *   dongle also holds the dongle's machine-wide lock, whose wait is bounded
 *   (about 10 s, then VORN_ERR_BUSY), so processes share a dongle safely.
 *   After fork(), the child makes new contexts; objects it inherited may
 *   only be freed, which releases their memory and descriptors but never
 *   addresses a dongle nor releases a lock the parent holds.
 *   Each function below states its rule and whether it addresses the dongle
 *   ("Addresses the dongle").
 *
 * Environment
 *   VORN_DEBUG=1 writes the exchange trace of every context without a trace
 *   receiver to standard error. Secrets are masked (see vorn_ctx_set_trace).
 */
#ifndef VORN_VORN_H
#define VORN_VORN_H

#include <stddef.h>
#include <stdint.h>

#include <vorn/version.h>

#if defined(VORN_STATIC)
#define VORN_API
#elif defined(_WIN32)
#if defined(VORN_BUILDING_LIBRARY)
#define VORN_API __declspec(dllexport)
#else
#define VORN_API __declspec(dllimport)
#endif
#elif defined(VORN_BUILDING_LIBRARY)
#define VORN_API __attribute__((visibility("default")))
#else
#define VORN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- version */

/* The library's version as text ("2.0.0"); static. Any thread. */
VORN_API const char *vorn_version(void);
/* major * 10000 + minor * 100 + patch of the built library. Any thread. */
VORN_API uint32_t vorn_version_number(void);

/* ----------------------------------------------------------------- codes */

#define VORN_OK 0

/* The dongle's API codes the library acts on or that callers commonly test
 * (the rest come from the error table, see vorn_error_entry). */
#define VORN_ERR_NO_DONGLE (-1)      /* no dongle of the product is attached / the path names none */
#define VORN_ERR_LOCKED (-9)         /* write to a locked data area or key-pair slot */
#define VORN_ERR_CARD_DEFAULT (-99)  /* card-layer result without an entry */
#define VORN_ERR_APPLET_DEFAULT (-299)
#define VORN_ERR_CRYPTO_DEFAULT (-399)

/* The library's own codes. */
#define VORN_ERR_ARGUMENT (-1000)         /* an argument refused before anything was sent */
#define VORN_ERR_BUFFER_TOO_SMALL (-1001) /* *len now holds the size needed */
#define VORN_ERR_GONE (-1002)             /* the dongle was unplugged; the handle is dead */
#define VORN_ERR_BUSY (-1003)             /* another process held the dongle past the wait bound */
#define VORN_ERR_PERMISSION (-1004)       /* this user may not open the device (or a file) */
#define VORN_ERR_NOT_ANSWERING (-1005)    /* the dongle did not answer in time */
#define VORN_ERR_MALFORMED (-1006)        /* the dongle's answer was cut or not framed as it must be */
#define VORN_ERR_IO (-1007)               /* another failure of the operating system; errno is set */
#define VORN_ERR_NO_MEMORY (-1008)
#define VORN_ERR_UNUSABLE (-1009)         /* the device exists but cannot be used (see its reason) */
#define VORN_ERR_PROFILE (-1010)          /* a profile file or value refused (see vorn_profile_load) */
#define VORN_ERR_EMPTY (-1011)            /* the key-pair slot holds no key */
#define VORN_ERR_FILE (-1012)             /* a file could not be created or read; errno is set */

/* The English text of any code ("the data area or key-pair slot is locked");
 * a generic text for a code the library does not know. Static, never NULL.
 * Any thread. */
VORN_API const char *vorn_strerror(int code);

/* Kinds of internal codes behind the dongle's API codes. */
#define VORN_KIND_APPLET 0 /* status byte of a card program */
#define VORN_KIND_CARD 1   /* card-layer result or ISO 7816-4 status word */
#define VORN_KIND_CRYPTO 2 /* host cryptography result */

/* Row `index` of the error table (index 0, 1, ... until VORN_ERR_ARGUMENT):
 * its internal code's kind and value, its API code and the internal code's
 * text (static). Any output pointer may be NULL. Any thread. */
VORN_API int vorn_error_entry(size_t index, int *kind, int32_t *internal_code, int *api_code, const char **text);

/* ---------------------------------------------------------------- profile */

typedef struct vorn_profile vorn_profile;

/* Fields of a profile, by their name in a profile file. */
#define VORN_PROFILE_PRODUCT_CODE 1         /* "product-code": 8 ASCII characters */
#define VORN_PROFILE_ACCESS_CODE 2          /* "access-code": 8 decimal digits, or absent */
#define VORN_PROFILE_REQUEST_ACCESS_VALUE 3 /* "request-access-value": 32-bit number */
#define VORN_PROFILE_AREA1_LOCK_CODE 4      /* "area1-lock-code": 32-bit number */
#define VORN_PROFILE_AREA2_LOCK_CODE 5      /* "area2-lock-code": 32-bit number */
#define VORN_PROFILE_RSA_LOCK_CODE 6        /* "rsa-lock-code": 32-bit number */
#define VORN_PROFILE_TDES_IV 7              /* "tdes-iv": 8 ASCII characters */

/* A new profile holding the settings the library was built with (its
 * default). NULL when out of memory. */
VORN_API vorn_profile *vorn_profile_new(void);
/* Frees a profile (the access code is wiped) and sets *profile to NULL;
 * NULL and *profile == NULL are accepted. */
VORN_API void vorn_profile_free(vorn_profile **profile);

/* Reads a profile file over the values the profile holds. The file is
 * line-based: "name = value" per line, '#' starts a comment, blank lines are
 * ignored, names as above; numbers in decimal or 0x-hexadecimal; a value in
 * double quotes may hold '#' and blanks (\" and \\ for a quote and a
 * backslash); a name given twice is refused. The file
 * must be a regular file owned by this user (or by root) that no other user
 * may write, and, because it may hold the access code, that no other user
 * may read (a root-owned file may be readable by its group). Refused:
 * VORN_ERR_PERMISSION (owner or mode), VORN_ERR_PROFILE (a line that is not
 * understood; the profile is left unchanged), VORN_ERR_FILE (errno). On any
 * refusal vorn_profile_error() says which file, which line and why. */
VORN_API int vorn_profile_load(vorn_profile *profile, const char *path);
/* Sets one field from its text form as in a file; text NULL removes the
 * access code (the only field that may be absent). VORN_ERR_PROFILE for a
 * value the field does not take. */
VORN_API int vorn_profile_set(vorn_profile *profile, int field, const char *text);
/* The text form of a field; the access code is never disclosed
 * (VORN_ERR_ARGUMENT). *len as in the length rule, NUL counted. */
VORN_API int vorn_profile_get(const vorn_profile *profile, int field, char *text, size_t *len);
/* 1 when the profile carries an access code, else 0. */
VORN_API int vorn_profile_has_access_code(const vorn_profile *profile);
/* Why the last vorn_profile_load or vorn_profile_set of this profile failed
 * ("~/.config/vorn/profile: readable by other users (mode 0644)"); "" when it
 * did not. Valid until the next call on the profile. */
VORN_API const char *vorn_profile_error(const vorn_profile *profile);

/* ---------------------------------------------------------------- context */

typedef struct vorn_ctx vorn_ctx;

/* A new context with a copy of `profile` (NULL: the built-in default). NULL
 * when out of memory. */
VORN_API vorn_ctx *vorn_ctx_new(const vorn_profile *profile);
/* Frees a context and sets *ctx to NULL. Every handle and list made from it
 * must have been freed before. */
VORN_API void vorn_ctx_free(vorn_ctx **ctx);
/* The context's profile (read-only; lives as long as the context). */
VORN_API const vorn_profile *vorn_ctx_profile(const vorn_ctx *ctx);

/* Receives one line per exchange step of this context (report, APDU, card
 * program request and answer, status word), without a line end. The access
 * code, keys, lock codes, key blobs, plaintexts and data-area contents are
 * masked ("********", lengths shown). Called on the thread that makes the
 * exchange; lines of different handles may interleave. */
typedef void vorn_trace_fn(void *arg, const char *line);
/* Installs a receiver (NULL turns the context's trace off, also the
 * VORN_DEBUG one). Any thread. */
VORN_API int vorn_ctx_set_trace(vorn_ctx *ctx, vorn_trace_fn *fn, void *arg);

/* ------------------------------------------------------------ device list */

typedef struct vorn_dev_list vorn_dev_list;
typedef struct vorn_dev_info vorn_dev_info;

#define VORN_DEV_HID 1    /* a HID interface (hidraw, or a simulated one) */
#define VORN_DEV_DRIVER 2 /* the legacy driver's interface (simulated only on Linux) */

/* Scans once for every device of the product and asks each usable one, in
 * one connection, for its card version and serial number. The snapshot
 * lists usable and unusable devices (a node this user may not open, a
 * dongle that is busy or does not answer, a card of another product).
 * Addresses every attached dongle. Any thread. */
VORN_API int vorn_dev_list_new(vorn_ctx *ctx, vorn_dev_list **list);
/* Frees a snapshot and sets *list to NULL. */
VORN_API void vorn_dev_list_free(vorn_dev_list **list);
VORN_API size_t vorn_dev_list_count(const vorn_dev_list *list);
/* Entry 0..count-1 in discovery order; NULL past the end. */
VORN_API const vorn_dev_info *vorn_dev_list_get(const vorn_dev_list *list, size_t index);
/* Places the scan could not look at, as texts ("/tmp/vorn-1000: owned by
 * user 1001, not by you; simulated dongles are not listed"): a refused
 * runtime or simulator directory. Index 0..; NULL past the end. */
VORN_API const char *vorn_dev_list_note(const vorn_dev_list *list, size_t index);

/* "/dev/hidraw3", "sim:/run/user/1000/vorn-sim/a.hid". */
VORN_API const char *vorn_dev_info_path(const vorn_dev_info *info);
VORN_API int vorn_dev_info_kind(const vorn_dev_info *info);           /* VORN_DEV_* */
/* 0 when usable, else why not (VORN_ERR_PERMISSION, VORN_ERR_BUSY, ...). */
VORN_API int vorn_dev_info_status(const vorn_dev_info *info);
/* What stops its use ("permission denied: install the udev rule ..."); ""
 * when usable. */
VORN_API const char *vorn_dev_info_reason(const vorn_dev_info *info);
/* The card's version word (0x0230); 0 when unknown. */
VORN_API uint16_t vorn_dev_info_card_version(const vorn_dev_info *info);
/* 0 with the serial number; VORN_ERR_UNUSABLE when it could not be read. */
VORN_API int vorn_dev_info_serial(const vorn_dev_info *info, uint32_t *serial);

/* ----------------------------------------------------------------- handles */

typedef struct vorn_dev vorn_dev;

/* Opens the dongle at `path` (NULL: the first usable dongle), opens its card
 * session and, when the context's profile carries an access code, verifies
 * it. VORN_ERR_NO_DONGLE when there is none, the card's code when it refuses
 * the access code. Addresses the dongle. Any thread. */
VORN_API int vorn_dev_open(vorn_ctx *ctx, const char *path, vorn_dev **dev);
/* Opens the usable dongle with this serial number (VORN_ERR_NO_DONGLE when
 * none has it). Addresses every attached dongle. */
VORN_API int vorn_dev_open_serial(vorn_ctx *ctx, uint32_t serial, vorn_dev **dev);
/* Closes the card session and the device, frees the handle and sets *dev to
 * NULL (also when closing the session failed; its code is returned).
 * Addresses the dongle unless it is gone. */
VORN_API int vorn_dev_close(vorn_dev **dev);

/* What the handle was opened on; lives as long as the handle. Any thread. */
VORN_API const char *vorn_dev_path(const vorn_dev *dev);
VORN_API int vorn_dev_kind(const vorn_dev *dev);
VORN_API uint16_t vorn_dev_card_version(const vorn_dev *dev);

/* The internal code behind the last failure of a call on this handle (its
 * kind VORN_KIND_* and value, as the card, a card program or the host
 * cryptography produced it): 0 with the cause; VORN_ERR_ARGUMENT when the
 * last failure had none (a library code) or there was no failure. */
VORN_API int vorn_dev_last_cause(const vorn_dev *dev, int *kind, int32_t *internal_code);

/* Verifies an access code of 8 ASCII digits on the card, whatever the
 * session verified before: a code other than the right one fails with the
 * card's code. Addresses the dongle. */
VORN_API int vorn_dev_login(vorn_dev *dev, const char *access_code);

/* Every function below addresses the dongle and follows the handle rule. */

/* ---------------------------------------------------------- small services */

#define VORN_GUSN_BYTES 8
#define VORN_RTC_MAX_BYTES 244

VORN_API int vorn_dev_serial(vorn_dev *dev, uint32_t *serial);
/* *len >= VORN_GUSN_BYTES. */
VORN_API int vorn_dev_gusn(vorn_dev *dev, uint8_t *gusn, size_t *len);
VORN_API int vorn_dev_led_off(vorn_dev *dev);
/* parameter: the dongle's blink parameter, 0 to 255. */
VORN_API int vorn_dev_led_blink(vorn_dev *dev, int parameter);
/* The clock's answer as the dongle gives it (seconds since 1970 UTC in bytes
 * 0-3, little-endian); at most VORN_RTC_MAX_BYTES. */
VORN_API int vorn_dev_rtc(vorn_dev *dev, uint8_t *answer, size_t *len);
/* The clock in seconds since 1970 UTC. */
VORN_API int vorn_dev_rtc_seconds(vorn_dev *dev, uint32_t *seconds);
/* Resets the timer to zero; start with flag 1 (other flags stop it). One
 * count is about 2.7 microseconds. */
VORN_API int vorn_dev_timer_reset(vorn_dev *dev);
VORN_API int vorn_dev_timer_start(vorn_dev *dev, int flag);
VORN_API int vorn_dev_timer_stop(vorn_dev *dev, int flag);
VORN_API int vorn_dev_timer_read(vorn_dev *dev, uint32_t *count);

/* ------------------------------------------------------------- data areas */

#define VORN_AREA_1 1
#define VORN_AREA_2 2

VORN_API int vorn_dev_area_size(vorn_dev *dev, int area, size_t *size);
/* Reads from `offset`: *len in is the number of bytes wanted (the buffer's
 * capacity), out the number delivered, fewer when the area ends first. An
 * offset at or past the end: VORN_ERR_ARGUMENT. Any length; the library
 * splits it into requests. */
VORN_API int vorn_dev_area_read(vorn_dev *dev, int area, size_t offset, uint8_t *out, size_t *len);
/* Writes len bytes at offset; a write that would pass the area's end is
 * refused (VORN_ERR_ARGUMENT) before anything is written. A write of more
 * than one request is not atomic: on failure, some requests may have been
 * written. */
VORN_API int vorn_dev_area_write(vorn_dev *dev, int area, size_t offset, const uint8_t *data, size_t len);
/* lock 1 locks, 0 unlocks, with the profile's lock code of the area. A
 * locked area refuses writes with VORN_ERR_LOCKED. */
VORN_API int vorn_dev_area_lock(vorn_dev *dev, int area, int lock);

/* -------------------------------------------------------------------- TEA */

#define VORN_TEA_KEY_BYTES 16
#define VORN_TEA_BLOCK_BYTES 8

VORN_API int vorn_dev_tea_write_key(vorn_dev *dev, const uint8_t key[VORN_TEA_KEY_BYTES]);
/* in and out may be the same buffer. */
VORN_API int vorn_dev_tea_encrypt(vorn_dev *dev, const uint8_t in[VORN_TEA_BLOCK_BYTES],
                                  uint8_t out[VORN_TEA_BLOCK_BYTES]);
VORN_API int vorn_dev_tea_decrypt(vorn_dev *dev, const uint8_t in[VORN_TEA_BLOCK_BYTES],
                                  uint8_t out[VORN_TEA_BLOCK_BYTES]);

/* ---------------------------------------------------------- HMAC and TDES */

#define VORN_HMAC_KEY_BYTES 25
#define VORN_HMAC_DIGEST_BYTES 20
#define VORN_TDES_KEY_BYTES 16
#define VORN_TDES_IV_BYTES 8
#define VORN_TDES_BLOCK_BYTES 8
#define VORN_MAX_REQUEST_DATA 235 /* largest HMAC text or TDES input */

/* key_len must be VORN_HMAC_KEY_BYTES. */
VORN_API int vorn_dev_hmac_write_key(vorn_dev *dev, const uint8_t *key, size_t key_len);
/* text: 0 to VORN_MAX_REQUEST_DATA bytes; *digest_len >= VORN_HMAC_DIGEST_BYTES. */
VORN_API int vorn_dev_hmac_sha1(vorn_dev *dev, const uint8_t *text, size_t text_len, uint8_t *digest,
                                size_t *digest_len);
VORN_API int vorn_dev_tdes_write_key(vorn_dev *dev, const uint8_t key[VORN_TDES_KEY_BYTES]);
/* Two-key TDES in CBC mode with PKCS #7 padding, computed by the dongle; iv
 * NULL takes the profile's. Input 0 to VORN_MAX_REQUEST_DATA bytes (whole
 * blocks to decrypt). */
VORN_API int vorn_dev_tdes_encrypt(vorn_dev *dev, const uint8_t *iv, const uint8_t *in, size_t in_len,
                                   uint8_t *out, size_t *out_len);
VORN_API int vorn_dev_tdes_decrypt(vorn_dev *dev, const uint8_t *iv, const uint8_t *in, size_t in_len,
                                   uint8_t *out, size_t *out_len);

/* ---------------------------------------------------------------- RSA keys */

typedef struct vorn_rsa_key vorn_rsa_key;

#define VORN_RSA_N 1 /* modulus */
#define VORN_RSA_E 2 /* public exponent */
#define VORN_RSA_D 3 /* private exponent */
#define VORN_RSA_P 4 /* first prime */
#define VORN_RSA_Q 5 /* second prime */

#define VORN_RSA_BITS 1024
#define VORN_RSA_BYTES 128
#define VORN_PUBLIC_BLOB_BYTES 136
#define VORN_PRIVATE_BLOB_BYTES 330
#define VORN_PUBLIC_KEY_PEM_MAX 512
#define VORN_PRIVATE_KEY_FILE "vorndongle.privkey"
#define VORN_PUBLIC_KEY_FILE "vorndongle.pubkey"

/* An empty key; NULL when out of memory. Any thread (keys are the caller's). */
VORN_API vorn_rsa_key *vorn_rsa_key_new(void);
/* Wipes and frees a key, sets *key to NULL. */
VORN_API void vorn_rsa_key_free(vorn_rsa_key **key);
/* Sets one number, big-endian, leading zero bytes allowed. */
VORN_API int vorn_rsa_key_set(vorn_rsa_key *key, int part, const uint8_t *bytes, size_t len);
/* One number, big-endian without leading zeros (VORN_ERR_EMPTY when the key
 * does not hold it). */
VORN_API int vorn_rsa_key_get(const vorn_rsa_key *key, int part, uint8_t *out, size_t *len);
/* The modulus' size in bits, 0 when unset. */
VORN_API size_t vorn_rsa_key_bits(const vorn_rsa_key *key);
/* A "BEGIN PUBLIC KEY" PEM text (SubjectPublicKeyInfo, rsaEncryption) of the
 * key's n and e; VORN_PUBLIC_KEY_PEM_MAX is enough for 1024 bits. */
VORN_API int vorn_rsa_key_public_pem(const vorn_rsa_key *key, char *pem, size_t *len);
/* The dongle's blobs of a private key (n, e, d, p, q; p and q in either
 * order; the library computes the CRT values). Refuses numbers that do not
 * form a key pair (a crypto API code). Work buffers are wiped. */
VORN_API int vorn_rsa_key_to_blobs(const vorn_rsa_key *key, uint8_t *private_blob, size_t *private_len,
                                   uint8_t *public_blob, size_t *public_len);
/* The n and e of a public blob into key (replacing what it held). */
VORN_API int vorn_rsa_key_from_public_blob(vorn_rsa_key *key, const uint8_t *blob, size_t len);

/* Key-pair slots of the dongle. */
#define VORN_KEY_PAIR_FIRST 1
#define VORN_KEY_PAIR_LAST 3

/* Makes a new 1024-bit key pair on this computer (constant time on the
 * secrets) and writes it into the slot; no copy of the private key stays. */
VORN_API int vorn_dev_rsa_generate(vorn_dev *dev, int slot);
/* Writes an outside private key into the slot. */
VORN_API int vorn_dev_rsa_write_key(vorn_dev *dev, int slot, const vorn_rsa_key *key);
/* Writes a private and a public blob into the slot, in the pieces the dongle
 * takes. */
VORN_API int vorn_dev_rsa_write_blobs(vorn_dev *dev, int slot, const uint8_t *private_blob, size_t private_len,
                                      const uint8_t *public_blob, size_t public_len);
/* Replaces the slot's key pair by zero blobs (then VORN_ERR_EMPTY on reads). */
VORN_API int vorn_dev_rsa_erase(vorn_dev *dev, int slot);
/* lock 1 locks, 0 unlocks, with the profile's RSA lock code. A locked slot
 * refuses a new key with VORN_ERR_LOCKED. */
VORN_API int vorn_dev_rsa_lock(vorn_dev *dev, int slot, int lock);
/* The slot's public blob as the dongle holds it; VORN_ERR_EMPTY for a slot
 * without a key. */
VORN_API int vorn_dev_rsa_public_blob(vorn_dev *dev, int slot, uint8_t *blob, size_t *len);
/* The slot's public key (n and e) into key. */
VORN_API int vorn_dev_rsa_public_key(vorn_dev *dev, int slot, vorn_rsa_key *key);
/* PKCS #1 v1.5 (block type 2) on the host with the slot's public key:
 * message at most VORN_RSA_BYTES - 11 bytes; *out_len >= VORN_RSA_BYTES. */
VORN_API int vorn_dev_rsa_encrypt(vorn_dev *dev, int slot, const uint8_t *message, size_t message_len,
                                  uint8_t *out, size_t *out_len);
/* Decryption by the dongle with the slot's private key; the ciphertext must
 * be VORN_RSA_BYTES long (VORN_ERR_ARGUMENT otherwise, nothing sent). */
VORN_API int vorn_dev_rsa_decrypt(vorn_dev *dev, int slot, const uint8_t *ciphertext, size_t ciphertext_len,
                                  uint8_t *out, size_t *out_len);

/* Makes a new key pair on this computer into VORN_PRIVATE_KEY_FILE (the
 * private blob, mode 0600) and VORN_PUBLIC_KEY_FILE (the public blob) in
 * `directory` (NULL: the current directory). Each file is created new,
 * without following links, and renamed over the name. VORN_ERR_FILE with
 * errno when a file could not be written. Does not address a dongle. Any
 * thread. */
VORN_API int vorn_rsa_generate_key_files(vorn_ctx *ctx, const char *directory);

#ifdef __cplusplus
}
#endif

#endif /* VORN_VORN_H */
