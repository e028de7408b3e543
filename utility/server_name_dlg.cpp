// utility/server_name_dlg.cpp
#include "utility/server_name_dlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "utility/field_routines.h"
#include "utility/icons.h"
#include "utility/select_server_dlg.h"
#include "utility/server_connection.h"
#include "utility/utility_names.h"

namespace vlzt {

CServerNameDlg::CServerNameDlg(QWidget* parent)
    : QDialog(parent),
      m_Server(new QLineEdit(kLocalServerLine)),
      m_Browse(new QPushButton("...")),
      m_OK(new QPushButton("OK")),
      m_Cancel(new QPushButton("Cancel")),
      m_Status(new QLabel) {
  setObjectName("CServerNameDlg");
  setWindowTitle("Velmora Tavish Monitors");
  setWindowIcon(ApplicationIcon());
  m_Server->setObjectName("ServerField");
  m_Browse->setObjectName("BrowseButton");
  m_OK->setObjectName("OKButton");
  m_Cancel->setObjectName("CancelButton");
  m_Status->setObjectName("StatusLine");
  m_OK->setDefault(true);
  m_Browse->setAutoDefault(false);
  m_Cancel->setAutoDefault(false);
  m_Browse->setFixedWidth(32);
  // The typed name is kept to at most kPathSize characters.
  LimitFieldText(0, this, m_Server, static_cast<int>(kPathSize));

  auto* icon = new QLabel;
  icon->setPixmap(ApplicationIcon().pixmap(32, 32));
  auto* prompt = new QLabel("Please enter the server running the Monitor you wish to configure ...");
  prompt->setWordWrap(true);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addWidget(prompt, 1);
  auto* field = new QHBoxLayout;
  field->addWidget(m_Server, 1);
  field->addWidget(m_Browse);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(m_Status, 1);
  bottom->addWidget(m_OK);
  bottom->addWidget(m_Cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(field);
  layout->addLayout(bottom);
  setMinimumWidth(500);

  connect(m_Browse, &QPushButton::clicked, this, &CServerNameDlg::OnBrowse);
  connect(m_OK, &QPushButton::clicked, this, &CServerNameDlg::accept);
  connect(m_Cancel, &QPushButton::clicked, this, &CServerNameDlg::reject);
}

void CServerNameDlg::OnBrowse() {
  CSelectServerDlg select(this);
  // The field changes only when the list is left with OK; Cancel keeps what was typed.
  if (select.exec() == QDialog::Accepted) m_Server->setText(select.SelectedServer());
}

void CServerNameDlg::EnableControls(bool enable) {
  // Disabling all four controls while connecting keeps the user from pressing OK twice or
  // cancelling halfway.
  for (QWidget* control : {static_cast<QWidget*>(m_Server), static_cast<QWidget*>(m_OK),
                           static_cast<QWidget*>(m_Cancel), static_cast<QWidget*>(m_Browse)})
    control->setEnabled(enable);
}

void CServerNameDlg::accept() {
  std::string name = m_Server->text().toStdString();
  // "--- Connect to the Local Server ---", or any such line, is this computer.
  if (name.size() > 3 && name.compare(0, 3, "---") == 0) {
    name.clear();
    m_Server->clear();
  }
  EnableControls(false);
  m_Status->setText("Connecting, please wait ...");
  // The status line is painted before the connection, which may take a while; user input is left
  // waiting in the queue.
  m_Status->repaint();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // Every name but this computer's is connected, however short: the registry and the service
  // controller must always mean the same computer.
  bool connected = name.empty() || ConnectToServer(name);
  EnableControls(true);
  m_Status->clear();
  // On failure the message is shown and the dialog stays open with its controls enabled again, so
  // the name can be corrected.
  if (!connected) {
    ShowConnectionFailure();
    return;
  }
  // The name is stored only after a successful connection, so after OK it always names a connected
  // server.
  m_ServerName = name;
  QDialog::accept();
}

}  // namespace vlzt
