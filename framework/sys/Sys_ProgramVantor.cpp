// Linked into vantor: the process runs as vantor.
#include "Sys_Program.h"

KoProgram gKoLinkedProgram = KoProgram::Vantor;
