/*
 * Builds a tabbed test page with one tab per server request, each holding a read-only description,
 * its inputs, a run button and an output area. Every button is wired through OnClick, so an
 * exception from a handler reaches HandleApplicationException instead of leaving the slot. Each
 * handler reads its inputs, calls the matching FeatureRequests method on m_requests, whose sender
 * runs the connection check first, and writes the reply into the tab's memo or lists; the time and
 * table replies also go to the shared simulator list. The two multi-row tabs keep their last
 * result in members and page through it with Next and Previous, wrapping at both ends.
 */
#include "app/feature_tester.h"

#include "encoding/data_list.h"
#include "encoding/param_list.h"
#include "platform/application_errors.h"
#include "platform/convert.h"
#include "platform/exceptions.h"
#include "platform/memory_stream.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

namespace oxel::app {

namespace {

QPlainTextEdit* Memo(QWidget* parent, const QString& name, const QString& text = {},
                     bool readOnly = false) {
    auto* memo = new QPlainTextEdit(text, parent);
    memo->setObjectName(name);
    memo->setReadOnly(readOnly);
    return memo;
}

QPushButton* Button(QWidget* parent, const QString& name, const QString& caption) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    return button;
}

// The two Text overloads convert between std::string and QString through UTF-8, and the argument
// type picks the direction.
QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

std::string Text(const QString& text) {
    return text.toStdString();
}

/// "Name:Value" per item, as the tester shows a reply.
void AddNameValues(QPlainTextEdit* memo, const TOxelParamList& list) {
    for (const auto& item : list) {
        // Example: a param named Count holding 3 shows as the line "Count:3".
        memo->appendPlainText(Text(item->Name() + ":" + item->AsString()));
    }
}

/// A tab with its description on top and the given controls below.
QWidget* Sheet(const QString& name, const QString& description, QLayout* controls) {
    // The sheet is created without a parent because addTab takes ownership of it.
    auto* sheet = new QWidget;
    sheet->setObjectName(name);
    auto* layout = new QVBoxLayout(sheet);
    auto* memo = Memo(sheet, name + "Description", description, true);
    // Capped at 64 pixels so the description stays short, while the controls layout gets stretch 1
    // and all the spare height.
    memo->setMaximumHeight(64);
    layout->addWidget(memo);
    layout->addLayout(controls, 1);
    return sheet;
}

void ReplaceFirstLine(QPlainTextEdit* memo, const QString& line) {
    // split always returns at least one element, even for empty text, so lines[0] exists; only the
    // first line changes and any later SQL lines stay.
    QStringList lines = memo->toPlainText().split('\n');
    lines[0] = line;
    memo->setPlainText(lines.join('\n'));
}

/// A click runs the handler; its errors go to the application's error box.
template <typename Handler>
void OnClick(QPushButton* button, Handler handler) {
    // The button is the context object, so the connection ends with the button; the handler is
    // copied into the lambda.
    QObject::connect(button, &QPushButton::clicked, button, [handler] {
        try {
            handler();
        } catch (...) {
            // current_exception passes on whatever was thrown, including types not derived from
            // std::exception.
            HandleApplicationException(std::current_exception());
        }
    });
}

} // namespace

FeatureTesterPage::FeatureTesterPage(SendToken sendToken, std::function<void()> checkConnected,
                                     QListWidget* simulatorList, QWidget* parent)
    : QTabWidget(parent), m_requests(
                              [send = std::move(sendToken), check = std::move(checkConnected)](
                                  std::int32_t msgId, std::unique_ptr<TOxelParamList> request) {
                                  // The check runs before every send, so an exception from it
                                  // stops the request before anything goes to the server.
                                  check();
                                  return send(msgId, std::move(request));
                              },
                              FeatureRequests::Failing::Unreadable),
      m_simulatorList(simulatorList) {
    setObjectName("FeaturePageControl");

    // Server Time
    BitBtn1 = Button(this, "BitBtn1", "Test Server Time");
    ServerTimeMemo = Memo(this, "ServerTimeMemo");
    auto* time = new QVBoxLayout;
    time->addWidget(BitBtn1, 0, Qt::AlignLeft);
    time->addWidget(ServerTimeMemo);
    addTab(Sheet("ServerTimePage",
                 "Token 1001 asks the server for its date and time. The reply holds one param: "
                 "the server's current date-time.",
                 time),
           "Server Time");

    // Tables
    BitBtn2 = Button(this, "BitBtn2", "Test Get Tables");
    TableMemo = Memo(this, "TableMemo");
    auto* tables = new QVBoxLayout;
    tables->addWidget(BitBtn2, 0, Qt::AlignLeft);
    tables->addWidget(TableMemo);
    addTab(Sheet("TabSheet3",
                 "Token 1004 lists the tables of the server's database, one unnamed param per "
                 "table. The SQL inputs of the select tabs then start with the first table.",
                 tables),
           "Tables");

    // Fields
    BitBtn4 = Button(this, "BitBtn4", "Test Get Fields");
    auto* tablesGroup = new QGroupBox("Tables", this);
    PdaTableListBox = new QListWidget(tablesGroup);
    PdaTableListBox->setObjectName("PdaTableListBox");
    (new QVBoxLayout(tablesGroup))->addWidget(PdaTableListBox);
    FieldsMemo = Memo(this, "FieldsMemo");
    auto* fieldsRow = new QHBoxLayout;
    fieldsRow->addWidget(tablesGroup);
    fieldsRow->addWidget(FieldsMemo, 1);
    auto* fields = new QVBoxLayout;
    fields->addWidget(BitBtn4, 0, Qt::AlignLeft);
    fields->addLayout(fieldsRow);
    addTab(Sheet("TabSheet2",
                 "Token 1006 takes one param, Fields = a table name, and answers one param per "
                 "column: named by the column's type, holding the column's name. Get the tables "
                 "first and highlight one.",
                 fields),
           "Fields");

    // Simple Select
    BitBtn3 = Button(this, "BitBtn3", "Test Simple Select");
    SimpleSQLMemo = Memo(this, "SimpleSQLMemo", "select * from employees");
    SimpleSelectMemo = Memo(this, "SimpleSelectMemo");
    auto* simple = new QVBoxLayout;
    simple->addWidget(BitBtn3, 0, Qt::AlignLeft);
    simple->addWidget(SimpleSQLMemo);
    simple->addWidget(SimpleSelectMemo, 2);
    addTab(Sheet("TabSheet1",
                 "Token 1003 takes one param, SQL, and answers the first row: one param per "
                 "column, named after the column.",
                 simple),
           "Simple Select");

    // ExecSQL
    BitBtn5 = Button(this, "BitBtn5", "Test ExecSQL");
    ExecSQLMemoIn = Memo(this, "ExecSQLMemoIn");
    // Without wrapping, each visible line is one text line, and PdaExecSQL sends each text line as
    // one statement.
    ExecSQLMemoIn->setLineWrapMode(QPlainTextEdit::NoWrap);
    ExecSQLmemoOut = Memo(this, "ExecSQLmemoOut");
    auto* exec = new QVBoxLayout;
    exec->addWidget(BitBtn5, 0, Qt::AlignLeft);
    exec->addWidget(ExecSQLMemoIn);
    exec->addWidget(ExecSQLmemoOut);
    addTab(Sheet("TabSheet4",
                 "Token 1005 runs each line as one statement in one transaction and answers, "
                 "per line, how many rows it changed; when one fails nothing is kept.",
                 exec),
           "ExecSQL");

    // MultiRow Select and DataList Select share their shape.
    const auto selectSheet =
        [this](QPushButton*& run, const QString& runName, const QString& caption,
               QPlainTextEdit*& sql, const QString& sqlName, QLineEdit*& maxRows,
               const QString& maxName, QGroupBox*& group, const QString& groupName,
               QListWidget*& fieldList, const QString& fieldListName, QListWidget*& dataList,
               const QString& dataListName, QPushButton*& next, const QString& nextName,
               QPushButton*& previous, const QString& previousName) {
            // The pointers are taken by reference, so each call fills the members it is handed;
            // the returned layout goes to Sheet.
            run = Button(this, runName, caption);
            sql = Memo(this, sqlName, "select * from employees");
            // The text is read with StrToInt on each run, so the default 10 rows applies until it
            // is edited.
            maxRows = new QLineEdit("10", this);
            maxRows->setObjectName(maxName);
            group = new QGroupBox("Fields", this);
            group->setObjectName(groupName);
            fieldList = new QListWidget(group);
            fieldList->setObjectName(fieldListName);
            (new QVBoxLayout(group))->addWidget(fieldList);
            dataList = new QListWidget(this);
            dataList->setObjectName(dataListName);
            next = Button(this, nextName, "Next");
            previous = Button(this, previousName, "Previous");
            auto* top = new QHBoxLayout;
            top->addWidget(run);
            top->addStretch();
            top->addWidget(new QLabel("Max Rows To Return", this));
            top->addWidget(maxRows);
            auto* lists = new QHBoxLayout;
            lists->addWidget(group);
            lists->addWidget(dataList, 1);
            auto* paging = new QHBoxLayout;
            paging->addStretch();
            paging->addWidget(previous);
            paging->addWidget(next);
            auto* layout = new QVBoxLayout;
            layout->addLayout(top);
            layout->addWidget(sql);
            layout->addLayout(lists, 2);
            layout->addLayout(paging);
            return layout;
        };
    addTab(Sheet("TabSheet5",
                 "Token 1010 takes SQL and RowsToReturn. Its first param holds the field names, "
                 "each further param one row, both as param lists in the compact binary form.",
                 selectSheet(BitBtn6, "BitBtn6", "Test Multi Row Select", MultiSQLmemo,
                             "MultiSQLmemo", MaxRowEdit, "MaxRowEdit", FieldGroupBox,
                             "FieldGroupBox", FieldListBox, "FieldListBox", DataListBox,
                             "DataListBox", NextButton, "NextButton", PrevButton, "PrevButton")),
           "MultiRow Select");
    // The first select tab's paging buttons stay hidden until a result with rows exists.
    NextButton->hide();
    PrevButton->hide();
    addTab(Sheet("TabSheet8",
                 "Token 1011 takes SQL and RowsToReturn and answers one param holding the "
                 "compact row image: field descriptors, names and rows for small devices.",
                 selectSheet(DataListSelectButton, "DataListSelectButton", "Test DataList Select",
                             MultiSQLMemo2, "MultiSQLMemo2", MaxRowEdit2, "MaxRowEdit2",
                             FieldGroupBox2, "FieldGroupBox2", FieldListBox2, "FieldListBox2",
                             DataListBox2, "DataListBox2", NextButton2, "NextButton2", PrevButton2,
                             "PrevButton2")),
           "DataList Select");

    // SendFile
    LocalFileEdit = new QLineEdit("c:\\autoexec.bat", this);
    LocalFileEdit->setObjectName("LocalFileEdit");
    ServerfileEdit = new QLineEdit("c:\\zephnetfiletest.txt", this);
    ServerfileEdit->setObjectName("ServerfileEdit");
    BitBtn7 = Button(this, "BitBtn7", "SendFileToServer");
    FileSendMemo = Memo(this, "FileSendMemo");
    auto* sendGrid = new QGridLayout;
    sendGrid->addWidget(new QLabel("Local FileName", this), 0, 0);
    sendGrid->addWidget(LocalFileEdit, 0, 1);
    sendGrid->addWidget(new QLabel("Server FileName", this), 1, 0);
    sendGrid->addWidget(ServerfileEdit, 1, 1);
    sendGrid->addWidget(BitBtn7, 2, 0);
    sendGrid->addWidget(FileSendMemo, 3, 0, 1, 2);
    addTab(Sheet("TabSheet6",
                 "Token 1051 takes two params: the path under which the server stores the file, "
                 "and the file itself. The server answers how many bytes it saved.",
                 sendGrid),
           "SendFile");

    // GetFileFromServer
    ServerfileToGetEdit = new QLineEdit("c:\\autoexec.bat", this);
    ServerfileToGetEdit->setObjectName("ServerfileToGetEdit");
    LocalFileToSaveEdit = new QLineEdit("c:\\zephnetfiletest.txt", this);
    LocalFileToSaveEdit->setObjectName("LocalFileToSaveEdit");
    BitBtn8 = Button(this, "BitBtn8", "GetFileFromServer");
    FileGetMemo = Memo(this, "FileGetMemo");
    auto* getGrid = new QGridLayout;
    getGrid->addWidget(new QLabel("File to get from Server", this), 0, 0);
    getGrid->addWidget(ServerfileToGetEdit, 0, 1);
    getGrid->addWidget(new QLabel("Save As FileName", this), 1, 0);
    getGrid->addWidget(LocalFileToSaveEdit, 1, 1);
    getGrid->addWidget(BitBtn8, 2, 0);
    getGrid->addWidget(FileGetMemo, 3, 0, 1, 2);
    addTab(Sheet("TabSheet7",
                 "Token 1050 takes one param, FileName = the file's path on the server, and "
                 "answers one param named after the file holding its bytes, or Error.",
                 getGrid),
           "GetFileFromServer");

    // Handlers are connected only after every widget exists, because they reach the widgets
    // through the members.
    OnClick(BitBtn1, [this] { PalmServerTimeClick(); });
    OnClick(BitBtn2, [this] { PdaTableClick(); });
    OnClick(BitBtn4, [this] { BitBtn4Click(); });
    OnClick(BitBtn3, [this] { BitBtn3Click(); });
    OnClick(BitBtn5, [this] { PdaExecSQL(); });
    OnClick(BitBtn6, [this] { BitBtn6Click(); });
    OnClick(NextButton, [this] { NextButtonClick(); });
    OnClick(PrevButton, [this] { PrevButtonClick(); });
    OnClick(DataListSelectButton, [this] { DataListClick(); });
    OnClick(NextButton2, [this] { NextButton2Click(); });
    OnClick(PrevButton2, [this] { PrevButton2Click(); });
    OnClick(BitBtn7, [this] { BitBtn7Click(); });
    OnClick(BitBtn8, [this] { BitBtn8Click(); });
    // The page opens on the Server Time tab.
    setCurrentIndex(0);
}

FeatureTesterPage::~FeatureTesterPage() = default;

void FeatureTesterPage::PalmServerTimeClick() {
    // The time text goes to the memo and becomes the only item in the simulator list.
    const QString text = Text(m_requests.ServerTime());
    ServerTimeMemo->appendPlainText("Server Time " + text);
    m_simulatorList->clear();
    m_simulatorList->addItem(text);
}

void FeatureTesterPage::PdaTableClick() {
    // Tables are fetched before anything is cleared, so a failing request leaves the old lists in
    // place.
    const std::vector<std::string> tables = m_requests.Tables();
    m_simulatorList->clear();
    TableMemo->clear();
    PdaTableListBox->clear();
    for (const std::string& table : tables) {
        const QString text = Text(table);
        m_simulatorList->addItem(text);
        TableMemo->appendPlainText(text);
        PdaTableListBox->addItem(text);
    }
    // The memo's first block holds the first table returned.
    const QString first = TableMemo->document()->firstBlock().text();
    // Example: with tables employees and orders returned, each SQL input's first line becomes
    // "SELECT * from employees"; nothing changes when no table came back.
    if (!TableMemo->toPlainText().isEmpty()) {
        for (QPlainTextEdit* memo : {SimpleSQLMemo, MultiSQLmemo, MultiSQLMemo2}) {
            ReplaceFirstLine(memo, "SELECT * from " + first);
        }
    }
}

void FeatureTesterPage::BitBtn4Click() {
    // With no tables listed yet a click fetches the tables instead of fields; a later click with
    // one highlighted asks for that table's fields.
    if (PdaTableListBox->count() == 0) {
        PdaTableClick();
        return;
    }
    if (PdaTableListBox->currentRow() < 0) {
        // Thrown to OnClick, whose handler shows the message.
        throw Exception("Highlight a table");
    }
    const auto reply = m_requests.Fields(Text(PdaTableListBox->currentItem()->text()));
    FieldsMemo->clear();
    // The memo is cleared even when no reply comes, so fields of an earlier table never stay
    // shown.
    if (reply) {
        AddNameValues(FieldsMemo, *reply);
    }
}

void FeatureTesterPage::BitBtn3Click() {
    // The whole memo text is sent as one SQL string.
    const auto reply = m_requests.FirstRow(Text(SimpleSQLMemo->toPlainText()));
    SimpleSelectMemo->clear();
    if (reply) {
        AddNameValues(SimpleSelectMemo, *reply);
    }
}

void FeatureTesterPage::PdaExecSQL() {
    std::vector<std::string> statements;
    // split keeps empty parts, so "a\n\nb" gives three statements, the middle one empty.
    for (const QString& line : ExecSQLMemoIn->toPlainText().split('\n')) {
        statements.push_back(Text(line));
    }
    const auto reply = m_requests.RunStatements(statements);
    ExecSQLmemoOut->clear();
    if (reply) {
        AddNameValues(ExecSQLmemoOut, *reply);
    }
}

void FeatureTesterPage::BitBtn6Click() {
    FieldListBox->clear();
    NextButton->hide();
    PrevButton->hide();
    const std::string sql = Text(MultiSQLmemo->toPlainText());
    MultiRowResult result = m_requests.MultiRowSelect(sql, StrToInt(Text(MaxRowEdit->text())));
    // The count is shown in the group title before the result is moved into m_rows.
    FieldGroupBox->setTitle(QString::number(result.RowCount()) + " rows returned.");
    for (const std::string& name : result.FieldNames()) {
        FieldListBox->addItem(Text(name));
    }
    // The result is kept for paging and the position starts again at row 0.
    m_rows = std::move(result);
    m_currentRow = 0;
    DataListBox->clear();
    // Paging is offered only when there is at least one row.
    NextButton->setVisible(m_rows.RowCount() > 0);
    PrevButton->setVisible(m_rows.RowCount() > 0);
    ShowMultiRow(0);
}

void FeatureTesterPage::ShowMultiRow(int row) {
    const int count = static_cast<int>(m_rows.RowCount());
    // With no rows the value list stays empty, as BitBtn6Click cleared it.
    if (count == 0) {
        return;
    }
    // A row past the end wraps to the first.
    if (row >= count) {
        row = 0;
    }
    m_currentRow = row;
    m_rows.ReadRow(static_cast<std::size_t>(row), m_rowValues);
    DataListBox->clear();
    for (const std::string& value : m_rowValues) {
        DataListBox->addItem(Text(value));
    }
}

void FeatureTesterPage::NextButtonClick() {
    if (const int count = static_cast<int>(m_rows.RowCount())) {
        // The count is tested first, so the modulo never divides by zero; with 3 rows, Next from
        // row 2 gives (2 + 1) % 3 = 0.
        ShowMultiRow((m_currentRow + 1) % count);
    }
}

void FeatureTesterPage::PrevButtonClick() {
    if (const int count = static_cast<int>(m_rows.RowCount())) {
        // From row 0, Previous wraps to the last row, count - 1.
        ShowMultiRow(m_currentRow == 0 ? count - 1 : m_currentRow - 1);
    }
}

void FeatureTesterPage::DataListClick() {
    const std::string sql = Text(MultiSQLMemo2->toPlainText());
    auto list = m_requests.DataListSelect(sql, StrToInt(Text(MaxRowEdit2->text())));
    // Without a reply the earlier result is dropped, and ShowDataListRow then leaves the value
    // list empty.
    if (!list) {
        m_dataList.reset();
        m_currentDataListRow = 0;
        ShowDataListRow(0);
        return;
    }
    m_dataList = std::move(list);
    FieldGroupBox2->setTitle(QString::number(m_dataList->RowCount()) + " rows returned.");
    FieldListBox2->clear();
    for (int i = 0; i < m_dataList->FieldCount(); ++i) {
        // Each field's name is looked up through that field's descriptor.
        FieldListBox2->addItem(Text(m_dataList->FieldName(m_dataList->FieldDescriptor(i))));
    }
    m_currentDataListRow = 0;
    DataListBox2->clear();
    ShowDataListRow(0);
}

void FeatureTesterPage::ShowDataListRow(int row) {
    // Cleared first so that a missing result shows an empty list.
    DataListBox2->clear();
    if (!m_dataList) {
        return;
    }
    // A row past the end wraps to the first, as in ShowMultiRow.
    if (row >= m_dataList->RowCount()) {
        row = 0;
    }
    m_currentDataListRow = row;
    // A null row leaves the value list empty.
    if (const auto values = m_dataList->RowAsParamList(row, false)) {
        for (const auto& value : *values) {
            DataListBox2->addItem(Text(value->AsString()));
        }
    }
}

void FeatureTesterPage::NextButton2Click() {
    if (m_dataList && m_dataList->RowCount() > 0) {
        // Example: with 4 rows, Next from row 3 gives (3 + 1) % 4 = 0.
        ShowDataListRow((m_currentDataListRow + 1) % m_dataList->RowCount());
    }
}

void FeatureTesterPage::PrevButton2Click() {
    if (m_dataList && m_dataList->RowCount() > 0) {
        // From row 0, Previous wraps to the last row.
        ShowDataListRow(m_currentDataListRow == 0 ? m_dataList->RowCount() - 1
                                                  : m_currentDataListRow - 1);
    }
}

void FeatureTesterPage::BitBtn7Click() {
    const std::string local = Text(LocalFileEdit->text());
    const std::string remote = Text(ServerfileEdit->text());
    // The file is read before the memo is cleared, so a read that fails leaves the previous report
    // in place.
    const std::string bytes = FeatureRequests::ReadFileToSend(local);
    FileSendMemo->clear();
    FileSendMemo->appendPlainText(Text("Sending " + local + " to the server as " + remote));
    // The size reported is the byte count read from the local file, which is what SendFile sends.
    FileSendMemo->appendPlainText("Send Size is " + QString::number(bytes.size()));
    const auto reply = m_requests.SendFile(remote, bytes);
    if (reply) {
        AddNameValues(FileSendMemo, *reply);
    }
}

void FeatureTesterPage::BitBtn8Click() {
    const std::string remote = Text(ServerfileToGetEdit->text());
    const std::string local = Text(LocalFileToSaveEdit->text());
    FileGetMemo->clear();
    FileGetMemo->appendPlainText(Text("Getting " + remote + " from server " + local));
    // The reply's bytes are wrapped in a stream whose size is reported before saving.
    MemoryStream stream(m_requests.GetFile(remote));
    FileGetMemo->appendPlainText("Received " + QString::number(stream.Size()));
    stream.SaveToFile(local);
    // This line is only written once SaveToFile has returned; an exception from it goes to
    // OnClick's handler instead.
    FileGetMemo->appendPlainText(
        Text("Saving " + std::to_string(stream.Size()) + " bytes as " + local));
}

} // namespace oxel::app
