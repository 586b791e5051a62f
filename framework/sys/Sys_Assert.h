// The framework's assertion: a broken internal invariant is reported as one
// formatted text (see DebugOutput) and the process stops with the check's
// error value as exit code. For internal invariants only; input from outside
// the process is answered with an error code or a log line instead.
#ifndef SYS_ASSERT_H
#define SYS_ASSERT_H

// Reports a failed condition and ends the process with `error` as exit code
// (see SysExitStatus).
// `prettyFunction` is the compiler's function signature; the report names the
// function by its qualified name followed by "(.)".
[[noreturn]] void SysAssertFailed(const char* condition, const char* file, int line, int error,
                                  const char* prettyFunction);

// Ends the process at once, without a report: for the checks that stop with
// a system error. The exit status is SysExitStatus(code).
[[noreturn]] void SysExitProcess(int code);

// The exit status that stands for error value `code`: its low 8 bits, which
// is all the parent sees, or 255 when those are 0, so that a stop never
// reads as success.
int SysExitStatus(int code);

// KO_ASSERT(condition, error): the condition text is reported as written.
#define KO_ASSERT(cond, error)                                                                     \
    ((cond) ? (void)0 : SysAssertFailed(#cond, __FILE__, __LINE__, static_cast<int>(error),        \
                                        __PRETTY_FUNCTION__))

// KO_ASSERT_AS(condition, text, error): as KO_ASSERT, but the report names the
// condition by `text`, for checks whose reported wording is fixed and differs
// from the C++ expression (other names, other spacing).
#define KO_ASSERT_AS(cond, text, error)                                                            \
    ((cond) ? (void)0 : SysAssertFailed(text, __FILE__, __LINE__, static_cast<int>(error),         \
                                        __PRETTY_FUNCTION__))

#endif
