// utility/select_server_dlg.cpp
#include "utility/select_server_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/computer.h"
#include "platform/machine_root.h"
#include "utility/icons.h"
#include "utility/message_boxes.h"

namespace vlzt {

CSelectServerDlg::CSelectServerDlg(QWidget* parent) : QDialog(parent), m_Servers(new QListWidget) {
  setObjectName("CSelectServerDlg");
  setWindowTitle("Please select the Server you wish to Configure");
  setWindowIcon(ApplicationIcon());
  m_Servers->setObjectName("ServerList");
  m_Servers->setSelectionMode(QAbstractItemView::SingleSelection);
  m_Servers->setSortingEnabled(true);
  // The local line comes first; map names equal to this computer's own name are skipped, so this
  // computer appears only as that line.
  m_Servers->addItem(kLocalServerLine);
  // The computers this one knows by name; this computer is the line above already.
  const std::string local = platform::ComputerName();
  for (const std::string& name : platform::ComputerMapNames())
    if (name != local) m_Servers->addItem(QString::fromStdString(name));
  // No line is chosen at first, so OK without a click reaches the warning in accept.
  m_Servers->clearSelection();
  m_Servers->setCurrentItem(nullptr);

  auto* ok = new QPushButton("OK");
  auto* cancel = new QPushButton("Cancel");
  ok->setObjectName("OKButton");
  cancel->setObjectName("CancelButton");
  // Enter presses OK; Cancel never becomes the default when it takes the focus.
  ok->setDefault(true);
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Which Server would you like to connect to ...?"));
  layout->addWidget(m_Servers);
  layout->addLayout(buttons);
  resize(360, 300);

  connect(ok, &QPushButton::clicked, this, &CSelectServerDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CSelectServerDlg::reject);
  // A double-click goes through accept, so it gets the same selection check and stores the same
  // text as OK.
  connect(m_Servers, &QListWidget::itemDoubleClicked, this, &CSelectServerDlg::accept);
}

void CSelectServerDlg::accept() {
  QList<QListWidgetItem*> selected = m_Servers->selectedItems();
  // With nothing chosen the warning is shown and the dialog stays open.
  if (selected.isEmpty()) {
    ShowMessage(this, "Please select the server you wish to connect to  ...", "Tavish Monitor Configuration Utility",
                QMessageBox::Warning);
    return;
  }
  // Single selection leaves at most one item. Its text is stored as shown, the local line
  // included; CServerNameDlg turns that line into this computer.
  m_Selected = selected.front()->text();
  QDialog::accept();
}

}  // namespace vlzt
