// A print target for tests: answers the printer set-up as told and keeps,
// for each print, the header and every table section it was given (each
// line as its six cells joined by "|", and the columns' stretch factors),
// and answers each print as told. Installed for the life of the object.
#ifndef LP_RECORDINGTARGET_H
#define LP_RECORDINGTARGET_H

#include "LP_PrintSet.h"
#include "LP_TableSection.h"

#include <string>
#include <vector>

class LP_RecordingTarget : public LP_PrintTarget
{
public:
    struct Table {
        std::vector<std::string> lines;
        std::vector<int> stretch;
    };

    explicit LP_RecordingTarget(bool confirm, bool prints = true) : iConfirm(confirm), iPrints(prints)
    {
        iPrevious = LP_PrintSet::SetTarget(this);
    }
    ~LP_RecordingTarget() override { LP_PrintSet::SetTarget(iPrevious); }
    LP_RecordingTarget(const LP_RecordingTarget&) = delete;
    LP_RecordingTarget& operator=(const LP_RecordingTarget&) = delete;

    bool Setup(QWidget*, LP_PrintSet&) override
    {
        ++setups;
        return iConfirm;
    }
    bool Print(LP_PrintSet& set) override
    {
        ++prints;
        header = set.HeaderText().toStdString();
        tables.clear();
        for (const auto& section : set.Sections()) {
            const auto* table_p = dynamic_cast<const LP_TableSection*>(section.get());
            Table table;
            if (table_p != nullptr) {
                for (const LP_TableLine& line : table_p->Lines()) {
                    std::string text;
                    for (int column = 0; column < LP_MaxCountOfColumns; ++column) {
                        text += (column > 0 ? "|" : "") + line.Cell(column).toStdString();
                    }
                    table.lines.push_back(text);
                }
                for (int column = 0; column < LP_MaxCountOfColumns; ++column) {
                    table.stretch.push_back(table_p->Stretch(column));
                }
            }
            tables.push_back(table);
        }
        return iPrints;
    }

    int setups = 0;
    int prints = 0;
    std::string header;
    std::vector<Table> tables;

private:
    bool iConfirm;
    bool iPrints;
    LP_PrintTarget* iPrevious;
};

#endif
