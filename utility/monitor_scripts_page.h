// utility/monitor_scripts_page.h
// CMonitorScriptsPage: the Alert Engine group of the alerting page: the files and scripts the
// service runs for chosen alert levels, their entry dialog, and their values under the
// AlertEngine key.
#pragma once
#include <QGroupBox>
#include <functional>
#include <string>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vlzt {

struct ScriptEntry;

class CMonitorScriptsPage : public QGroupBox {
  Q_OBJECT

 public:
  // `changed` is called whenever the list changes (the page's changed mark); `test` runs the
  // Alert Engine test of a file and kind position.
  CMonitorScriptsPage(std::function<void()> changed, std::function<void(const std::string&, int)> test,
                      QWidget* parent = nullptr);

  QTreeWidget* List() const { return m_List; }

  // Creates the columns, fills the list from the registry and sets the buttons.
  void Initialise();
  // Fills the list from AlertEngine: per kind the highest number first, SMTP first.
  void GetContactsFromREG();
  // Replaces the numbered values under AlertEngine by the list, each kind from 1.
  void SetContactsInREG();

 private slots:
  void OnAdd();
  void OnEdit();
  void OnDelete();
  void OnTest();

 private:
  void EnableLineButtons(bool enable);
  void FillLine(QTreeWidgetItem* item, const ScriptEntry& entry);

  std::function<void()> m_Changed;
  std::function<void(const std::string&, int)> m_Test;
  QTreeWidget* m_List;
  QPushButton* m_Add;
  QPushButton* m_Edit;
  QPushButton* m_Remove;
  QPushButton* m_TestButton;
};

}  // namespace vlzt
