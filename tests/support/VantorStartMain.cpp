// vantor_start: the start-up and shutdown of the test-support build of vantor
// with the debug lines on, for the tests that read the order of the lines
// from standard error.
#include "KO_Log.h"
#include "KO_Main.h"

int main(int argc, char** argv)
{
    KO_LogTask::Instance().SetDebugMode(true);
    return KO_Main(argc, argv);
}
