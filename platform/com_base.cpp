/*
 * Converts GUIDs to and from their braced text form and, on builds other than Windows, supplies
 * the calls that start and stop COM on a thread. The two text functions use fixed character
 * positions and keep no state. The COM calls share a per-thread count and mode, so each thread
 * must balance its own successful initialisations.
 */
#include "platform/com_base.h"

#include <atomic>

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(WCHAR unit) {
    if (unit >= '0' && unit <= '9') return unit - '0';
    if (unit >= 'a' && unit <= 'f') return unit - 'a' + 10;
    if (unit >= 'A' && unit <= 'F') return unit - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `text`; false on any other unit.
bool ReadHex(LPCWSTR text, int digits, uint32_t* value) {
    uint32_t result = 0;
    for (int i = 0; i < digits; ++i) {
        int digit = HexValue(text[i]);
        if (digit < 0) return false;
        // Each digit shifts the earlier ones up by four bits: 1F gives 1, then 31. Eight digits
        // fill the value exactly.
        result = (result << 4) | static_cast<uint32_t>(digit);
    }
    *value = result;
    return true;
}

}  // namespace

// Taking the array by reference makes the compiler enforce room for 38 units and the terminator.
void KxGuidToString(REFGUID guid, WCHAR (&text)[kKxGuidStringLength + 1]) {
    int at = 0;
    auto put_hex = [&](uint32_t value, int digits) {
        // Starts at the top digit and keeps leading zeros, so 0xAB with four digits gives 00AB.
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text[at++] = kHexDigits[(value >> shift) & 0xF];
    };
    text[at++] = '{';
    put_hex(guid.Data1, 8);
    text[at++] = '-';
    put_hex(guid.Data2, 4);
    text[at++] = '-';
    put_hex(guid.Data3, 4);
    text[at++] = '-';
    put_hex(guid.Data4[0], 2);
    put_hex(guid.Data4[1], 2);
    text[at++] = '-';
    for (int i = 2; i < 8; ++i) put_hex(guid.Data4[i], 2);
    text[at++] = '}';
    text[at] = 0;
}

// The result is built in a local and stored only at the end, so a failed parse leaves the caller's
// GUID as it was.
bool KxGuidFromString(LPCWSTR text, GUID* guid) {
    if (text == nullptr || guid == nullptr) return false;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    for (int i = 0; i < kKxGuidStringLength; ++i) {
        // Stopping at an early terminator keeps the fixed-position reads below inside the string.
        if (text[i] == 0) return false;
    }
    if (text[kKxGuidStringLength] != 0 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
        text[24] != '-' || text[37] != '}') {
        return false;
    }
    GUID result{};
    uint32_t value = 0;
    if (!ReadHex(text + 1, 8, &value)) return false;
    result.Data1 = value;
    if (!ReadHex(text + 10, 4, &value)) return false;
    result.Data2 = static_cast<uint16_t>(value);
    if (!ReadHex(text + 15, 4, &value)) return false;
    result.Data3 = static_cast<uint16_t>(value);
    // Start of each byte's two digits; the step from 22 to 25 skips the dash at 24.
    static constexpr int kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text + kByteAt[i], 2, &value)) return false;
        result.Data4[i] = static_cast<uint8_t>(value);
    }
    *guid = result;
    return true;
}

#if !defined(_WIN32)

namespace {
// Per-thread initialisation count: the first CoInitializeEx answers S_OK,
// later ones S_FALSE, as on the platform.
thread_local long t_com_init_count = 0;
// Meaningful only while the count is above zero.
thread_local DWORD t_com_mode = 0;
}  // namespace

HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) return E_INVALIDARG;
    // Only the apartment bit is compared; other flags are ignored.
    DWORD mode = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_com_init_count > 0) {
        // The count is left alone, so this failure must not be paired with CoUninitialize, whereas
        // S_FALSE must be.
        if (mode != t_com_mode) return RPC_E_CHANGED_MODE;
        ++t_com_init_count;
        return S_FALSE;
    }
    t_com_mode = mode;
    t_com_init_count = 1;
    return S_OK;
}

HRESULT WINAPI CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void WINAPI CoUninitialize(void) {
    // Surplus calls do nothing. Once the count is back at zero, the thread may choose a different
    // mode.
    if (t_com_init_count > 0) --t_com_init_count;
}

#endif
