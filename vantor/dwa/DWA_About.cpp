// The About box.
#include "DWA_About.h"

#include <QGridLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <atomic>

#include "Brand_Kit.h"
#include "KO_OPCTaskControl.h"
#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "TXT_Catalogue.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kDwaAssertError = 0x6668;

// The static is made on the first call, so a source can be set even during static initialisation;
// the atomic allows setting and reading from different threads.
std::atomic<DWA_About::TextSource>& TheAboutTextSource()
{
    static std::atomic<DWA_About::TextSource> source{nullptr};
    return source;
}

// The format is fixed before the text is set: by default a QLabel guesses, and a text containing
// "<b>" could be shown as markup.
QLabel* PlainLabel(const QString& text, QWidget* parent)
{
    auto* label_p = new QLabel(parent);
    label_p->setTextFormat(Qt::PlainText);
    label_p->setText(text);
    return label_p;
}

} // namespace

#define DWA_ASSERT(cond) KO_ASSERT_AS((cond), #cond, kDwaAssertError)

// Affects boxes built afterwards; the constructor reads the source once.
void DWA_About::SetAboutTextSource(TextSource source) { TheAboutTextSource() = source; }

DWA_About::DWA_About(QWidget* parent) : QDialog(parent)
{
    auto* layout_p = new QGridLayout(this);
    DWA_ASSERT(layout_p);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);

    iLogoLabel_p = new QLabel(this);
    iLogoLabel_p->setPixmap(QPixmap(Brand_Kit::Logo()));
    // Column 1, rows 2 to 4: the logo stands beside the three labels in column 2.
    layout_p->addWidget(iLogoLabel_p, 2, 1, 3, 1);

    iProductLabel_p = PlainLabel(QString::fromUtf8(Brand_Kit::ProductName()), this);
    layout_p->addWidget(iProductLabel_p, 2, 2);
    // Version numbers 1, 2 and 3 give the word from the catalogue, a blank and "1.2.3".
    const QString version = Txt::Version + QLatin1Char(' ') + QString::number(KO_OPCTaskControl::kVersionMajor) +
                            QLatin1Char('.') + QString::number(KO_OPCTaskControl::kVersionMinor) +
                            QLatin1Char('.') + QString::number(KO_OPCTaskControl::kVersionBuild);
    iVersionLabel_p = PlainLabel(version, this);
    layout_p->addWidget(iVersionLabel_p, 3, 2);
    // Loaded once, so that the null test and the call use the same pointer even if another source
    // is set in between.
    const TextSource source = TheAboutTextSource().load();
    iAboutTextLabel_p = PlainLabel(QString::fromUtf8(source != nullptr ? source() : Brand_Kit::AboutText()), this);
    layout_p->addWidget(iAboutTextLabel_p, 4, 2);

    iOkButton_p = new QPushButton(Txt::ButtonOk, this);
    iOkButton_p->setDefault(true);
    layout_p->addWidget(iOkButton_p, 5, 1, 1, 2, Qt::AlignHCenter | Qt::AlignVCenter);

    setWindowTitle(QString::fromUtf8(Brand_Kit::ProductName()) + Txt::AboutCaptionSuffix);
    setWindowIcon(QPixmap(Brand_Kit::Icon()));
}

DWA_About::~DWA_About() = default;

void DWA_About::Initialize()
{
    // Without this connection the Ok button does nothing; accept() ends a modal run with the
    // result Accepted.
    const bool ok = connect(iOkButton_p, SIGNAL(clicked()), this, SLOT(accept()));
    DWA_ASSERT(ok);
}
