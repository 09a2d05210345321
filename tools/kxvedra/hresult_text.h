// HRESULTs and the plain Win32 codes some methods return, by name and
// meaning, for messages: "E_INVALIDARG (0x80070057): an argument is not
// valid". A code without a name is shown in hex with its facility.
#ifndef KXVEDRA_TOOLS_KXVEDRA_HRESULT_TEXT_H
#define KXVEDRA_TOOLS_KXVEDRA_HRESULT_TEXT_H

#include <string>

#include "platform/com_base.h"

namespace kxvedra {

// "NAME (0x........): meaning".
std::string DescribeHresult(HRESULT result);
// "NAME" alone ("0x........" when it has none).
std::string HresultName(HRESULT result);

}  // namespace kxvedra

#endif  // KXVEDRA_TOOLS_KXVEDRA_HRESULT_TEXT_H
