/*
 * Turns an HRESULT into text, as a bare name or as a full description for messages. Both functions
 * search one table for the exact code, cast to unsigned because HRESULT is signed, and use the
 * hexadecimal value when nothing matches. The description then goes by the code's bits to say what
 * kind of value it is.
 */
#include "tools/kxvedra/hresult_text.h"

#include <cstdio>

namespace kxvedra {
namespace {

struct Known {
    uint32_t code;
    const char* name;
    const char* meaning;
};

// The codes the module's methods return (the platform's names).
constexpr Known kKnown[] = {
    {0x00000000, "S_OK", "success"},
    {0x00000001, "S_FALSE", "success, with a negative answer"},
    {0x00000002, "ERROR_FILE_NOT_FOUND (plain Win32 code)", "a file or registry value was not found"},
    {0x00000003, "ERROR_PATH_NOT_FOUND (plain Win32 code)", "a folder was not found or is not a folder"},
    {0x00000490, "ERROR_NOT_FOUND (plain Win32 code)", "no entry of the keyword table matched"},
    {0x00000491, "ERROR_NO_MATCH (plain Win32 code)", "the keyword was not found in the recording"},
    {0x000010D2, "ERROR_EMPTY (plain Win32 code)", "the stream is empty"},
    {0x80004001, "E_NOTIMPL", "not offered: the keyword or language is not in the model, or a limit is reached"},
    {0x80004002, "E_NOINTERFACE", "the interface is not supported"},
    {0x80004003, "E_POINTER", "a required pointer is null"},
    {0x80004005, "E_FAIL", "unspecified failure"},
    {0x8000FFFF, "E_UNEXPECTED", "unexpected failure"},
    {0x8007000E, "E_OUTOFMEMORY", "out of memory"},
    {0x80070057, "E_INVALIDARG", "an argument is not valid"},
    {0x80070002, "HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)", "a file was not found"},
    {0x80070003, "HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)", "a folder was not found"},
    {0x80070005, "E_ACCESSDENIED", "access denied"},
    {0x8007001F, "HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)", "the method failed (the module's trace says why)"},
    {0x8007007A, "HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)", "a path does not fit"},
    {0x800704D5, "HRESULT_FROM_WIN32(ERROR_RETRY)", "the detector asks for a retry"},
    {0x80040110, "CLASS_E_NOAGGREGATION", "the class does not support aggregation"},
    {0x80040111, "CLASS_E_CLASSNOTAVAILABLE", "the module does not offer that class"},
};

}  // namespace

std::string HresultName(HRESULT result) {
    for (const Known& known : kKnown)
        if (known.code == static_cast<uint32_t>(result)) return known.name;
    // "0x", eight digits and the closing zero take 11 bytes, so 16 are enough for every code.
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(result));
    return hex;
}

std::string DescribeHresult(HRESULT result) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%08X", static_cast<unsigned>(result));
    for (const Known& known : kKnown)
        if (known.code == static_cast<uint32_t>(result))
            return std::string(known.name) + " (" + hex + "): " + known.meaning;
    const uint32_t code = static_cast<uint32_t>(result);
    // The upper half 0x8007 marks a Win32 error wrapped as an HRESULT, with the error in the lower
    // 16 bits: 0x80070020 gives Win32 error 32.
    if ((code & 0xFFFF0000u) == 0x80070000u)
        return std::string(hex) + ": Win32 error " + std::to_string(code & 0xFFFFu) + " as an HRESULT";
    // A small value with the top bit clear is taken for an unwrapped Win32 code: 0x00000005 gives
    // plain Win32 code 5. Zero never gets here, as the table holds S_OK.
    if ((code & 0x80000000u) == 0 && code < 0x10000u)
        return std::string(hex) + ": plain Win32 code " + std::to_string(code);
    // The top bit is the severity, so 0x80040154 reads as a failure and 0x00040000 as a success
    // code.
    return std::string(hex) + (code & 0x80000000u ? ": a failure" : ": a success code");
}

}  // namespace kxvedra
