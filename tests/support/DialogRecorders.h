// Recorders that answer the GUI's modal boxes and file choosers in tests:
// every box and every chooser's title is kept, the answers come from lists.
#ifndef DIALOG_RECORDERS_H
#define DIALOG_RECORDERS_H

#include <QFileDialog>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "DW_FileDialog.h"
#include "DW_MessageBox.h"

// Every box as "caption|text|buttons", answered from a list (then Ok).
struct BoxRecorder
{
    BoxRecorder()
    {
        iPrevious = DW_MessageBox::SetAnswerer([this](const DW_MessageBox::Box& box) {
            seen.push_back(box.caption.toStdString() + "|" + box.text.toStdString() + "|" +
                           std::to_string(box.buttons));
            if (answers.empty())
                return DW_MessageBox::BUTTON_OK;
            const int answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        });
    }
    ~BoxRecorder() { DW_MessageBox::SetAnswerer(iPrevious); }
    BoxRecorder(const BoxRecorder&) = delete;
    BoxRecorder& operator=(const BoxRecorder&) = delete;

    std::vector<std::string> seen;
    std::vector<int> answers;

private:
    DW_MessageBox::Answerer iPrevious;
};

// Every file chooser's title; answers `answer` (nothing: Cancel).
struct ChooserRecorder
{
    ChooserRecorder()
    {
        iPrevious = DW_FileDialog::SetChooser([this](QFileDialog& dialog) {
            titles.push_back(dialog.windowTitle().toStdString());
            return answer;
        });
    }
    ~ChooserRecorder() { DW_FileDialog::SetChooser(iPrevious); }
    ChooserRecorder(const ChooserRecorder&) = delete;
    ChooserRecorder& operator=(const ChooserRecorder&) = delete;

    std::vector<std::string> titles;
    std::optional<QString> answer;

private:
    DW_FileDialog::Chooser iPrevious;
};

#endif
