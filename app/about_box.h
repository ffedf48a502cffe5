#pragma once

#include <QDialog>
#include <QFont>
#include <functional>

class QPushButton;

namespace oxel::app {

class TOXELLabel;

/// TfrmAboutOxel: the picture, three links and OK.
class TfrmAboutOxel : public QDialog {
public:
    explicit TfrmAboutOxel(QWidget* parent = nullptr);

    TOXELLabel* Label3; ///< wireless web site
    TOXELLabel* Label5; ///< e-mail
    TOXELLabel* Label6; ///< web site
    QPushButton* Button1;
    QFont PlainFont;
    QFont HoverFont;
    /// Opens a link target; false when nothing could open it. Tests replace it.
    std::function<bool(const QString& target)> OpenTarget;

private:
    void Open(const QString& target, bool mail);
};

} // namespace oxel::app
