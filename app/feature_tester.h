#pragma once

#include "messaging/feature_requests.h"

#include <QTabWidget>
#include <functional>
#include <memory>

class QGroupBox;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace oxel {
class TOxelDataList;
class TOxelParamList;
} // namespace oxel

namespace oxel::app {

/// The "Feature Tester" page: one tab per numbered request, each showing the reply in its
/// controls.
class FeatureTesterPage : public QTabWidget {
public:
    /// The main window's SendToken, with the reply as its text (see FeatureRequests::Sender).
    using SendToken = FeatureRequests::Sender;

    FeatureTesterPage(SendToken sendToken, std::function<void()> checkConnected,
                      QListWidget* simulatorList, QWidget* parent = nullptr);
    ~FeatureTesterPage() override;

    // Server Time
    QPushButton* BitBtn1;
    QPlainTextEdit* ServerTimeMemo;
    // Tables
    QPushButton* BitBtn2;
    QPlainTextEdit* TableMemo;
    // Fields
    QPushButton* BitBtn4;
    QListWidget* PdaTableListBox;
    QPlainTextEdit* FieldsMemo;
    // Simple Select
    QPushButton* BitBtn3;
    QPlainTextEdit* SimpleSQLMemo;
    QPlainTextEdit* SimpleSelectMemo;
    // ExecSQL
    QPushButton* BitBtn5;
    QPlainTextEdit* ExecSQLMemoIn;
    QPlainTextEdit* ExecSQLmemoOut;
    // MultiRow Select
    QPushButton* BitBtn6;
    QPlainTextEdit* MultiSQLmemo;
    QLineEdit* MaxRowEdit;
    QGroupBox* FieldGroupBox;
    QListWidget* FieldListBox;
    QListWidget* DataListBox;
    QPushButton* NextButton;
    QPushButton* PrevButton;
    // DataList Select
    QPushButton* DataListSelectButton;
    QPlainTextEdit* MultiSQLMemo2;
    QLineEdit* MaxRowEdit2;
    QGroupBox* FieldGroupBox2;
    QListWidget* FieldListBox2;
    QListWidget* DataListBox2;
    QPushButton* NextButton2;
    QPushButton* PrevButton2;
    // SendFile
    QLineEdit* LocalFileEdit;
    QLineEdit* ServerfileEdit;
    QPushButton* BitBtn7;
    QPlainTextEdit* FileSendMemo;
    // GetFileFromServer
    QLineEdit* ServerfileToGetEdit;
    QLineEdit* LocalFileToSaveEdit;
    QPushButton* BitBtn8;
    QPlainTextEdit* FileGetMemo;

    void PalmServerTimeClick();
    void PdaTableClick();
    void BitBtn4Click();
    void BitBtn3Click();
    void PdaExecSQL();
    void BitBtn6Click();
    void NextButtonClick();
    void PrevButtonClick();
    void DataListClick();
    void NextButton2Click();
    void PrevButton2Click();
    void BitBtn7Click();
    void BitBtn8Click();

private:
    void ShowMultiRow(int row);
    void ShowDataListRow(int row);

    FeatureRequests m_requests;
    QListWidget* m_simulatorList;
    /// The multi-row reply as it came; a row is read when it is shown.
    MultiRowResult m_rows;
    std::vector<std::string> m_rowValues;
    int m_currentRow = 0;
    std::unique_ptr<TOxelDataList> m_dataList;
    int m_currentDataListRow = 0;
};

} // namespace oxel::app
