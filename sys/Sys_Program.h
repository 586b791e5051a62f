// Which program this process is: vantor (the OPC server) or rilk (the
// communication process). The two builds differ in a few places (where an
// assertion report goes, which variant conversions exist); the choice is made
// when the program is linked and already holds during static initialisation.
#ifndef SYS_PROGRAM_H
#define SYS_PROGRAM_H

enum class KoProgram { Vantor, Rilk };

// The program this process runs as.
KoProgram KoCurrentProgram();

inline bool KoIsRilk() { return KoCurrentProgram() == KoProgram::Rilk; }

#endif
