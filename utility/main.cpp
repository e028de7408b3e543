// utility/main.cpp
// vlZTLogCfg, the configuration utility of the monitor: vlZTLogCfg [server]
#include <QApplication>

#include "utility/application.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("vlZTLogCfg");
  return vlzt::RunConfigurationUtility(QApplication::arguments());
}
