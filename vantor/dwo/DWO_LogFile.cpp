/*
 * Edits the names of two files and a size limit held in the registry settings. DoInitialize loads
 * the values and only then connects the fields to SlotDirty, so that loading does not count as a
 * change. Validate checks the names, while the size is kept in range by a validator as it is
 * typed. Save writes the values back and clears the changed mark, and expects Validate to have
 * passed before.
 */
#include "DWO_LogFile.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QValidator>

#include "DWP_Fields.h"
#include "KOA_RegistryInterface.h"
#include "KOG_LineEdit.h"
#include "Sys_Assert.h"
#include "TXT_Catalogue.h"

namespace {

constexpr int kDwoAssertError = 0x6668;

// The size field takes an unsigned 32-bit number of kilobytes: digits only,
// 0 to 4294967295; a sign, a letter or a larger number is not typed.
class SizeValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int& /*pos*/) const override
    {
        // Intermediate, so that the last digit can be deleted before a new number is typed.
        if (input.isEmpty())
            return Intermediate;
        // Tested by hand because toULongLong would also take a leading blank or plus sign, such as
        // "+5".
        for (QChar c : input)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return Invalid;
        bool ok = false;
        // Read as 64 bits to compare with the limit: 4294967295 passes, 4294967296 does not, and a
        // number too long even for 64 bits clears ok.
        const qulonglong value = input.toULongLong(&ok);
        return ok && value <= 0xFFFFFFFFull ? Acceptable : Invalid;
    }
};

} // namespace

DWO_LogFile::DWO_LogFile()
{
    auto* layout_p = new QGridLayout(this);
    layout_p->setContentsMargins(5, 5, 5, 5);
    layout_p->setSpacing(10);
    auto* heading = new QLabel(Txt::OptLoggingGroup, this);
    layout_p->addWidget(heading, 1, 0, 1, 3);
    iLogFileEdit = new KOG_LineEdit(this);
    iBackupFileEdit = new KOG_LineEdit(this);
    iFileSizeEdit = new KOG_LineEdit(this);
    iFileSizeEdit->setAlignment(Qt::AlignRight);
    // The edit is the validator's parent and deletes it.
    iFileSizeEdit->setValidator(new SizeValidator(iFileSizeEdit));
    // The two file rows keep the search button that AddRow returns; the size row asks for none and
    // has the unit in column 2 instead.
    iLogFileSearch = DWP_Fields::AddRow(layout_p, 2, Txt::OptLogFileLabel, iLogFileEdit, true).search;
    iBackupFileSearch = DWP_Fields::AddRow(layout_p, 3, Txt::OptBackupFileLabel, iBackupFileEdit, true).search;
    DWP_Fields::AddRow(layout_p, 4, Txt::OptSizeOfFiles, iFileSizeEdit, false);
    layout_p->addWidget(new QLabel(Txt::OptKiloBytes, this), 4, 2);
    // The empty rows 0 and 5 share the spare height, which centres the fields.
    layout_p->setRowStretch(0, 50);
    layout_p->setRowStretch(5, 50);
}

DWO_LogFile::~DWO_LogFile() = default;

void DWO_LogFile::DoInitialize()
{
    const KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    iLogFileEdit->setText(settings.Logfile());
    iBackupFileEdit->setText(settings.Backupfile());
    iFileSizeEdit->setText(QString::number(settings.Logfilesize()));
    bool ok = true;
    // &= does not short-circuit, so each connection is tried and one assertion covers them all.
    ok &= bool(connect(iLogFileSearch, SIGNAL(clicked()), this, SLOT(SlotSearchLogFile())));
    ok &= bool(connect(iBackupFileSearch, SIGNAL(clicked()), this, SLOT(SlotSearchBackupFile())));
    for (KOG_LineEdit* edit_p : {iLogFileEdit, iBackupFileEdit, iFileSizeEdit})
        ok &= bool(connect(edit_p, SIGNAL(textChanged(const QString&)), this, SLOT(SlotDirty(const QString&))));
    KO_ASSERT(ok, kDwoAssertError);
}

// Tests for emptiness alone; whether the file exists or can be written is not looked at.
bool DWO_LogFile::SlotValidateFileName(const QString& filename)
{
    if (!filename.isEmpty())
        return true;
    ShowWarning(Txt::DlgEmptyFilename);
    return false;
}

void DWO_LogFile::SlotSearchLogFile() { DWP_Fields::SearchFile(this, iLogFileEdit, Txt::OptSelectLogFile); }

void DWO_LogFile::SlotSearchBackupFile()
{
    DWP_Fields::SearchFile(this, iBackupFileEdit, Txt::OptSelectBackupFile);
}

bool DWO_LogFile::Validate()
{
    return SlotValidateFileName(iLogFileEdit->text()) && SlotValidateFileName(iBackupFileEdit->text());
}

bool DWO_LogFile::Save()
{
    KOA_RegistryInterface& settings = KOA_RegistryInterface::Instance();
    settings.SetLogfile(TOM_String(iLogFileEdit->text()));
    settings.SetBackupfile(TOM_String(iBackupFileEdit->text()));
    // The validator lets only 0 to 4294967295 in; an empty field is 0.
    settings.SetLogfilesize(iFileSizeEdit->text().toUInt());
    // Cleared after the values are handed over, so that the dialog does not offer to save them
    // again.
    iDirty = false;
    return true;
}
