/*
 * Keeps recent SQL texts per server in a map of lists, loaded once from a JSON object whose keys
 * are servers and whose values are arrays of strings. Add trims, de-duplicates and caps one list,
 * then rewrites the whole file through Save. Entries only reads the map. The file is read only in
 * the constructor, so later changes to it on disk are not seen.
 */
#include "app/query_history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

namespace oxel::app {

QueryHistory::QueryHistory(QString file) : m_file(std::move(file)) {
    QFile input(m_file);
    if (!input.open(QIODevice::ReadOnly)) {
        return;
    }
    // A file that is not a JSON object gives an empty object here, so the loop adds nothing.
    const QJsonObject servers = QJsonDocument::fromJson(input.readAll()).object();
    for (auto it = servers.begin(); it != servers.end(); ++it) {
        // operator[] creates the server's list even when its value is not an array, so such a
        // server gets an empty list.
        QStringList& entries = m_byServer[it.key()];
        for (const QJsonValue& entry : it.value().toArray()) {
            // Non-string items are skipped, and each list is cut at MaxEntries as it loads,
            // keeping the first ones, which are the newest.
            if (entry.isString() && entries.size() < MaxEntries) {
                entries << entry.toString();
            }
        }
    }
}

QString QueryHistory::DefaultFile() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           "/query-history.json";
}

void QueryHistory::Add(const QString& server, const QString& sql) {
    const QString text = sql.trimmed();
    if (text.isEmpty() || text.size() > MaxTextLength) {
        return;
    }
    QStringList& entries = m_byServer[server];
    // Removing equal texts first turns a repeat into a move: adding "b" to ["a","b","c"] gives
    // ["b","a","c"].
    entries.removeAll(text);
    entries.prepend(text);
    while (entries.size() > MaxEntries) {
        entries.removeLast();
    }
    Save();
}

QStringList QueryHistory::Entries(const QString& server, const QString& search) const {
    const auto found = m_byServer.find(server);
    if (found == m_byServer.end()) {
        return {};
    }
    if (search.isEmpty()) {
        return found->second;
    }
    return found->second.filter(search, Qt::CaseInsensitive);
}

void QueryHistory::Save() const {
    QJsonObject servers;
    for (const auto& [server, entries] : m_byServer) {
        servers.insert(server, QJsonArray::fromStringList(entries));
    }
    // The folder may not exist on the first save, so it is made before the file is opened.
    QDir().mkpath(QFileInfo(m_file).absolutePath());
    // Written whole to a temporary file and renamed, so a crash never leaves half a history.
    QSaveFile output(m_file);
    // If opening fails, nothing is written and the history in memory stays as it is.
    if (output.open(QIODevice::WriteOnly)) {
        output.write(QJsonDocument(servers).toJson());
        output.commit();
    }
}

} // namespace oxel::app
