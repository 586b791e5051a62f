// The one Qt application object of a test process: made on first use and
// never destroyed, so Qt objects that outlive the tests still find it.
// Tests without widgets use QCoreApplication, the others QApplication; `name`
// becomes the program name (argv[0]) the application sees.
#ifndef QT_TEST_APPLICATION_H
#define QT_TEST_APPLICATION_H

#include <string>

template <typename Application>
Application& QtTestApplication(const char* name)
{
    // Qt keeps argc by reference and argv by pointer: both live as long as
    // the application does.
    static int argc = 1;
    static std::string programName(name);
    static char* argv[] = {programName.data(), nullptr};
    static Application* app = new Application(argc, argv);
    return *app;
}

#endif
