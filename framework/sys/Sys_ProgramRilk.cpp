// Linked into rilk: the process runs as rilk.
#include "Sys_Program.h"

KoProgram gKoLinkedProgram = KoProgram::Rilk;
