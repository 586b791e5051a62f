// vantor: the OPC Data Access server for KOVA safety controllers.
#include "KO_Main.h"

int main(int argc, char** argv)
{
    return KO_Main(argc, argv);
}
