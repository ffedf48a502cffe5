#pragma once

#include <QString>
#include <QStringList>
#include <map>

namespace oxel::app {

/// The statements run in the workbench, per server address, newest first, kept in a JSON file
/// so that they survive the program. Only statement texts are kept: no login, no password.
///
/// A statement run again moves to the front instead of being listed twice. Each server keeps
/// at most MaxEntries statements (the oldest go) and a statement longer than MaxTextLength
/// characters is not kept, so the file stays small.
class QueryHistory {
public:
    static constexpr int MaxEntries = 200;
    static constexpr int MaxTextLength = 100000;

    /// Reads file when it exists; an unreadable or malformed file gives an empty history.
    explicit QueryHistory(QString file);

    /// "query-history.json" in the user's data folder for this program.
    static QString DefaultFile();

    /// Puts sql at the front of server's list and saves; blank text is ignored. A file that
    /// cannot be written leaves the history in memory.
    void Add(const QString& server, const QString& sql);
    /// server's statements, newest first; with search, only those containing it (ignoring case).
    QStringList Entries(const QString& server, const QString& search = {}) const;
    const QString& File() const { return m_file; }

private:
    void Save() const;

    QString m_file;
    std::map<QString, QStringList> m_byServer;
};

} // namespace oxel::app
