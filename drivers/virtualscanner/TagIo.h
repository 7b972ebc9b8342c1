// Reading and writing the driver's own tags past its entry, through the SDK's default handler
// (so that the module's own consistency writes are not taken for a caller's).
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace virtualscanner {

// A failure of the runtime that ends the message being answered; `code` is its answer.
class CodeError : public std::exception {
public:
    explicit CodeError(int32_t code) noexcept : m_Code(code) {}
    int32_t Code() const noexcept { return m_Code; }
    const char* what() const noexcept override { return "virtual scanner: a call of the driver-chain library failed"; }

private:
    int32_t m_Code;
};

// Throws CodeError for a negative code; answers the code otherwise.
int32_t Checked(int32_t code);

intptr_t ReadLong(intptr_t drv, int32_t tag);
std::string ReadText(intptr_t drv, int32_t tag);
// Writes one value (the tag's only one); the store still checks it against the choices.
void WriteLong(intptr_t drv, int32_t tag, intptr_t value);
void WriteText(intptr_t drv, int32_t tag, const std::string& text);

}  // namespace virtualscanner
