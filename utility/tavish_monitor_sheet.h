// utility/tavish_monitor_sheet.h
// CTavishMonitorSheet: the utility's property sheet. It holds the configuration pages in
// page order, OK, Cancel, Apply and Help, the three service buttons in the bottom-left
// corner and the status timer that keeps them up to date, and runs the closing step that
// follows every apply (time-stamp, restart of the service).
#pragma once
#include <QDialog>
#include <QTimer>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "utility/property_page.h"
#include "utility/service_controller.h"

class QPushButton;
class QTabWidget;

namespace vlzt {

class CTavishMonitorSheet : public QDialog, public CPageHost {
  Q_OBJECT

 public:
  // Commands of the three service buttons.
  enum Command { kReportsCommand = 102, kDisplayLogCommand = 103, kStartStopCommand = 104 };
  // Period of the status timer.
  static constexpr int kStatusInterval = 20000;

  // A sheet for `serverName` ("" this computer); its service controller works on that server.
  explicit CTavishMonitorSheet(const std::string& serverName, QWidget* parent = nullptr);
  ~CTavishMonitorSheet() override;

  // Adds `page` as the next tab; pages come in page order. The sheet owns them.
  void AddPage(CTavishPropertyPage* page);
  int PageCount() const { return static_cast<int>(m_Pages.size()); }
  CTavishPropertyPage* Page(int index) const { return m_Pages.at(static_cast<size_t>(index)); }
  CTavishPropertyPage* ActivePage() const;
  // Shows page `index` once the active page has agreed to be left; false when it refused.
  bool SetActivePage(int index);

  const std::string& ServerName() const { return m_ServerName; }
  CServiceController& Controller() { return m_Controller; }
  QPushButton* ServiceButton(Command command) const;

  // True while some page has changes that are not applied yet.
  bool IsApplyEnabled() const override;
  // A page's changed mark moved: the Apply button follows.
  void PageModified() override;

  // The page-order query: true when a page that has a window has a higher index.
  bool HasHigherPage(int pageIndex) const;
  // Run by a page at the end of its OnOK. Only the closing page (no higher page has a
  // window) goes on, and only while Apply is enabled: it writes "LastConfigUpdateTime" and
  // restarts the service, without asking when the restart flag is set.
  void ApplyClosingStep(CTavishPropertyPage& page) override;

  // The status timer's period (kStatusInterval); tests shorten it.
  void SetStatusInterval(int milliseconds);

  // The address "Reports..." opens for `server` and the web port.
  static std::string ReportsAddress(const std::string& server, int32_t port);
  // A time-stamp as "LastConfigUpdateTime" holds it: "March 05, 2007 14:03:09".
  static std::string FormatUpdateTime(const std::tm& local);

 public slots:
  // Cancel, the Escape key and the close box: asks first when changes are not applied.
  void reject() override;
  // The sheet closes: the status timer ends with it.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  void OnOK();
  void OnApplyNow();
  void OnHelp();
  void OnReports();
  void OnStartStop();
  void OnDisplayLog();
  void OnStatusTimer();
  void OnTabChanged(int index);

 private:
  void OnInitDialog();
  // The active page's check, then OnApply of every page that has a window, in page order.
  bool ApplyPages();
  void ShowServiceState(bool running);
  void PlaceServiceButtons();

  std::string m_ServerName;
  CServiceController m_Controller;
  std::vector<CTavishPropertyPage*> m_Pages;
  int m_ActiveIndex = 0;
  bool m_Initialised = false;
  QTabWidget* m_Tabs;
  QPushButton* m_OK;
  QPushButton* m_Cancel;
  QPushButton* m_Apply;
  QPushButton* m_Help;
  QPushButton* m_Reports;
  QPushButton* m_StartStop;
  QPushButton* m_DisplayLog;
  QTimer m_StatusTimer;
  int m_StatusInterval = kStatusInterval;
};

}  // namespace vlzt
