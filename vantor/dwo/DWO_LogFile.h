// DWO_LogFile: the option page of the log file, its backup file and the
// size at which the log is moved into the backup ("Logfile", "Backupfile",
// "Logfilesize" of the key "Files").
#ifndef DWO_LOGFILE_H
#define DWO_LOGFILE_H

#include "DW_DataWidget.h"

class KOG_LineEdit;
class QPushButton;

class DWO_LogFile : public DW_DataWidget
{
    Q_OBJECT

public:
    DWO_LogFile();
    ~DWO_LogFile() override;

    DWO_LogFile(const DWO_LogFile&) = delete;
    DWO_LogFile& operator=(const DWO_LogFile&) = delete;

    // Both names given; one warning for the first empty one.
    bool Validate() override;
    // Stores the three values; an empty size is 0.
    bool Save() override;

    KOG_LineEdit* LogFileEdit() const { return iLogFileEdit; }
    KOG_LineEdit* BackupFileEdit() const { return iBackupFileEdit; }
    KOG_LineEdit* FileSizeEdit() const { return iFileSizeEdit; }
    QPushButton* LogFileSearch() const { return iLogFileSearch; }
    QPushButton* BackupFileSearch() const { return iBackupFileSearch; }

public Q_SLOTS:
    // False, after "Empty filename is not valid.", for an empty name.
    bool SlotValidateFileName(const QString& filename);
    void SlotSearchBackupFile();
    void SlotSearchLogFile();

protected:
    void DoInitialize() override;

private:
    KOG_LineEdit* iLogFileEdit = nullptr;
    KOG_LineEdit* iBackupFileEdit = nullptr;
    KOG_LineEdit* iFileSizeEdit = nullptr;
    QPushButton* iLogFileSearch = nullptr;
    QPushButton* iBackupFileSearch = nullptr;
};

#endif
