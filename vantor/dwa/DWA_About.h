// DWA_About: the About box of the server's window: the product's logo, its
// name, the program version and the vendor's about text, with one Ok
// button. Everything product-specific comes from the branding library. The
// caller builds it per use, calls Initialize, runs it modally and destroys
// it when it returns.
#ifndef DWA_ABOUT_H
#define DWA_ABOUT_H

#include <QDialog>

class QLabel;
class QPushButton;

class DWA_About : public QDialog
{
    Q_OBJECT

public:
    // Builds the content; not modal by itself.
    explicit DWA_About(QWidget* parent);
    ~DWA_About() override;

    DWA_About() = delete;
    DWA_About(const DWA_About&) = delete;
    DWA_About& operator=(const DWA_About&) = delete;

    // Connects the Ok button; once, before the dialog runs.
    void Initialize();

    QLabel* LogoLabel() const { return iLogoLabel_p; }
    QLabel* ProductLabel() const { return iProductLabel_p; }
    QLabel* VersionLabel() const { return iVersionLabel_p; }
    QLabel* AboutTextLabel() const { return iAboutTextLabel_p; }
    QPushButton* OkButton() const { return iOkButton_p; }

    // Where the about text comes from (Brand_Kit::AboutText); null gives
    // the branding library's back. For tests of another edition's text.
    using TextSource = const char* (*)();
    static void SetAboutTextSource(TextSource source);

private:
    QLabel* iLogoLabel_p = nullptr;
    QLabel* iProductLabel_p = nullptr;
    QLabel* iVersionLabel_p = nullptr;
    QLabel* iAboutTextLabel_p = nullptr;
    QPushButton* iOkButton_p = nullptr;
};

#endif
