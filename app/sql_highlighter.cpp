#include "app/sql_highlighter.h"

namespace oxel::app {

namespace {

/// The block state of a line that ends inside a "/* */" comment.
constexpr int insideComment = 1;

constexpr const char* keywords =
    "ADD|ALL|ALTER|AND|AS|ASC|BEGIN|BETWEEN|BY|CASE|CAST|COMMIT|CREATE|CROSS|DEFAULT|DELETE|DESC|"
    "DISTINCT|DROP|ELSE|END|EXCEPT|EXISTS|EXPLAIN|FOREIGN|FROM|FULL|GROUP|HAVING|IN|INDEX|INNER|"
    "INSERT|INTERSECT|INTO|IS|JOIN|KEY|LEFT|LIKE|LIMIT|NOT|NULL|OFFSET|ON|OR|ORDER|OUTER|PRAGMA|"
    "PRIMARY|RECURSIVE|REFERENCES|RIGHT|ROLLBACK|SELECT|SET|TABLE|THEN|TRANSACTION|UNION|UNIQUE|"
    "UPDATE|VALUES|VIEW|WHEN|WHERE|WITH";

} // namespace

SqlHighlighter::SqlHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document),
      m_keywords(QString("\\b(?:%1)\\b").arg(keywords), QRegularExpression::CaseInsensitiveOption),
      m_numbers("\\b\\d+(?:\\.\\d+)?(?:[eE][+-]?\\d+)?\\b") {
    KeywordFormat.setForeground(QColor(0, 0, 160));
    KeywordFormat.setFontWeight(QFont::Bold);
    StringFormat.setForeground(QColor(160, 32, 32));
    NumberFormat.setForeground(QColor(0, 128, 128));
    CommentFormat.setForeground(QColor(0, 128, 0));
    CommentFormat.setFontItalic(true);
}

void SqlHighlighter::highlightBlock(const QString& text) {
    for (auto match = m_keywords.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        setFormat(static_cast<int>(found.capturedStart()), static_cast<int>(found.capturedLength()),
                  KeywordFormat);
    }
    for (auto match = m_numbers.globalMatch(text); match.hasNext();) {
        const auto found = match.next();
        setFormat(static_cast<int>(found.capturedStart()), static_cast<int>(found.capturedLength()),
                  NumberFormat);
    }
    // Strings and comments last, in one left-to-right pass: a quote inside a comment or a
    // comment mark inside a string is plain text of the outer one.
    const int length = static_cast<int>(text.size());
    int i = 0;
    // The state is reset to 0 first, so a line that closes its comment, or has none, does not pass
    // insideComment on. Qt rehighlights the next line whenever this state changes.
    setCurrentBlockState(0);
    if (previousBlockState() == insideComment) {
        const int end = static_cast<int>(text.indexOf("*/"));
        if (end < 0) {
            setFormat(0, length, CommentFormat);
            setCurrentBlockState(insideComment);
            return;
        }
        setFormat(0, end + 2, CommentFormat);
        i = end + 2;
    }
    while (i < length) {
        const QChar c = text[i];
        // A "--" outside strings and comments colours the rest of the line and ends the scan, so
        // nothing after it is painted as a string or a block comment.
        if (c == '-' && i + 1 < length && text[i + 1] == '-') {
            setFormat(i, length - i, CommentFormat);
            return;
        }
        if (c == '/' && i + 1 < length && text[i + 1] == '*') {
            const int end = static_cast<int>(text.indexOf("*/", i + 2));
            if (end < 0) {
                setFormat(i, length - i, CommentFormat);
                setCurrentBlockState(insideComment);
                return;
            }
            setFormat(i, end + 2 - i, CommentFormat);
            i = end + 2;
            continue;
        }
        if (c == '\'') {
            // A doubled quote stays inside the string.
            int end = i + 1;
            while (end < length) {
                if (text[end] == '\'') {
                    if (end + 1 < length && text[end + 1] == '\'') {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            // For 'it''s' the doubled quote is skipped and the string covers all seven characters.
            // An unclosed string runs to the end of the line (stop is capped at length), and no
            // state carries it to the next line.
            const int stop = std::min(end + 1, length);
            setFormat(i, stop - i, StringFormat);
            i = stop;
            continue;
        }
        ++i;
    }
}

} // namespace oxel::app
