/* What the native libraries of Kelvane share: the calling-convention macro, the result codes and
 * the accessors of their two failing forms.
 *
 * A result code is a signed 32-bit value: zero or positive is success. A negative code is either
 * plain (upper 16 bits all ones, the error number in the lower 16 bits) or packed (the error number
 * in the upper 16 bits, a driver's detail number in the lower 16 bits). Plain C, header only. */
#ifndef KELBASE_KEL_RESULT_H
#define KELBASE_KEL_RESULT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The calling convention of every entry and callback. The libraries were designed for a convention
 * of their own; on this platform it is the plain C convention. */
#define KELAPI

/* Marks an entry that a native library exports; everything else stays hidden. */
#define KEL_EXPORT_SYMBOL __attribute__((visibility("default")))

#ifdef __cplusplus
#define KEL_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define KEL_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

typedef enum KelResultCode {
#define KEL_ERROR(name, number, message) name = (number),
#include <kelbase/kel_errors.def>
#undef KEL_ERROR
} KelResultCode;

/* A cast that reads the same in C and in warning-clean C++. */
#ifdef __cplusplus
#define KEL_CAST(type, value) static_cast<type>(value)
#define KEL_INLINE constexpr inline
#else
#define KEL_CAST(type, value) ((type)(value))
#define KEL_INLINE static inline
#endif

/* A packed code: error number in the upper half, a driver's detail number in the lower half.
 * A constant expression. */
#define KEL_PACK_ERROR(number, detail) \
    KEL_CAST(int32_t,                  \
             (KEL_CAST(uint32_t, KEL_CAST(uint16_t, KEL_CAST(int16_t, number))) << 16) | KEL_CAST(uint16_t, detail))
/* The packed form of an error number without detail: what a driver answers for a refusal. */
#define KEL_PACKED(number) KEL_PACK_ERROR((number), 0)

/* The plain form of an error number: upper half all ones. */
KEL_INLINE int32_t KelPlainError(int32_t number) {
    return KEL_CAST(int32_t, 0xFFFF0000u | (KEL_CAST(uint32_t, number) & 0xFFFFu));
}

/* True for a failing code in the packed form. */
KEL_INLINE int KelIsPacked(int32_t code) { return code < 0 && (KEL_CAST(uint32_t, code) >> 16) != 0xFFFFu; }

/* The error number of a code: a success code itself, the lower half of a plain code, the upper
 * half of a packed one. */
KEL_INLINE int32_t KelErrorNumber(int32_t code) {
    return code >= 0 ? code
                     : KEL_CAST(int16_t, KEL_CAST(uint16_t, KelIsPacked(code) ? KEL_CAST(uint32_t, code) >> 16
                                                                              : KEL_CAST(uint32_t, code)));
}

/* The detail number of a packed code; 0 for any other code. */
KEL_INLINE uint16_t KelErrorDetail(int32_t code) {
    return KelIsPacked(code) ? KEL_CAST(uint16_t, KEL_CAST(uint32_t, code) & 0xFFFFu) : KEL_CAST(uint16_t, 0);
}

#ifdef __cplusplus
}
#endif

#endif
