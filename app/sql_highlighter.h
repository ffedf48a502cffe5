#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace oxel::app {

/// Colours SQL in a text document: keywords, quoted strings, numbers, "--" line comments and
/// "/* */" comments, which may run over several lines.
class SqlHighlighter : public QSyntaxHighlighter {
public:
    explicit SqlHighlighter(QTextDocument* document);

    QTextCharFormat KeywordFormat;
    QTextCharFormat StringFormat;
    QTextCharFormat NumberFormat;
    QTextCharFormat CommentFormat;

protected:
    void highlightBlock(const QString& text) override;

private:
    QRegularExpression m_keywords;
    QRegularExpression m_numbers;
};

} // namespace oxel::app
