/*
 * Builds the fixed-size login-failed dialog: a 32-pixel warning icon taken from the current style,
 * beside a word-wrapped message, with an OK button that accepts the dialog.
 */
#include "app/bad_login_form.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace oxel::app {

TfrmBadLogin::TfrmBadLogin(QWidget* parent) : QDialog(parent) {
    setObjectName("frmBadLogin");
    setFixedSize(284, 112);
    setWindowTitle("*** Login Failed ***");

    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    picture->setFixedSize(32, 32);
    lblMsg =
        new QLabel("Login failed at Zephnet server. Username/Password combination is bad", this);
    lblMsg->setObjectName("lblMsg");
    lblMsg->setWordWrap(true);
    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);

    auto* message = new QHBoxLayout;
    message->addWidget(picture, 0, Qt::AlignTop);
    // Stretch factor 1 gives the message all the spare width, so word wrap breaks it within the
    // 284-pixel dialog while the icon keeps its 32 pixels.
    message->addWidget(lblMsg, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(message);
    layout->addWidget(btnOK, 0, Qt::AlignHCenter);
}

} // namespace oxel::app
