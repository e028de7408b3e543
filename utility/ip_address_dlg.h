// utility/ip_address_dlg.h
// CIPAddressDlg: "Add/Edit IP Address or Mask", one full or partial client address of the
// web access list, checked against the list it goes into.
#pragma once
#include <QDialog>
#include <string>

class QLineEdit;
class QListWidget;

namespace vlzt {

class CIPAddressDlg : public QDialog {
  Q_OBJECT

 public:
  // `list` is the security dialog's address list; `address` the line being edited ("" adds).
  CIPAddressDlg(QWidget* parent, QListWidget* list, const QString& address = {});

  QString Address() const { return m_Address; }
  bool Changed() const { return m_Changed; }

 public slots:
  void accept() override;

 private:
  QLineEdit* m_Field;
  QListWidget* m_List;
  QString m_Address;
  QString m_Original;
  bool m_Changed = false;
};

}  // namespace vlzt
