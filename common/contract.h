/* Contract checks of the shared containers and the code above them.
 * A violated contract is a programming error or an exhausted heap: there is
 * no recoverable path, so the check reports the condition text with its
 * source position on the standard error stream and ends the process. */
#ifndef KXVEDRA_COMMON_CONTRACT_H
#define KXVEDRA_COMMON_CONTRACT_H

namespace kx {

// Writes "contract violated: <condition> (<file>:<line>)" to stderr and aborts.
[[noreturn]] void ContractFailure(const char* condition, const char* file, int line) noexcept;

}  // namespace kx

// KX_CONTRACT(condition): ends the process when condition is false; the
// diagnostic carries the condition exactly as written at the call.
#define KX_CONTRACT(condition) \
    ((condition) ? static_cast<void>(0) : ::kx::ContractFailure(#condition, __FILE__, __LINE__))

#endif
