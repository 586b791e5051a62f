// Which program this process is: vantor (the OPC server) or rilk (the
// communication process). The two builds differ in a few places (where an
// assertion report goes, which variant conversions exist); the choice is made
// when the program is linked and already holds during static initialisation.
#ifndef SYS_PROGRAM_H
#define SYS_PROGRAM_H

enum class KoProgram { Vantor, Rilk };

// The program this process runs as: the variant linked in (object library
// sys_vantor or sys_rilk; a binary that links neither runs as vantor), unless
// KoSetProgram chose another.
KoProgram KoCurrentProgram();

// Chooses the variant at run time, for a test that checks the other
// program's behaviour (for instance before an assertion stops the process).
void KoSetProgram(KoProgram program);

inline bool KoIsRilk() { return KoCurrentProgram() == KoProgram::Rilk; }

#endif
