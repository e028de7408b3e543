// utility/select_server_dlg.h
// CSelectServerDlg: the servers the utility can configure (the computers of the computer
// map, and this computer), to pick one from.
#pragma once
#include <QDialog>
#include <QString>

class QListWidget;

namespace vlzt {

// The line that stands for this computer.
inline constexpr const char* kLocalServerLine = "--- Connect to the Local Server ---";

class CSelectServerDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CSelectServerDlg(QWidget* parent = nullptr);

  // After OK: the text of the chosen line.
  const QString& SelectedServer() const { return m_Selected; }

 public slots:
  void accept() override;

 private:
  QListWidget* m_Servers;
  QString m_Selected;
};

}  // namespace vlzt
