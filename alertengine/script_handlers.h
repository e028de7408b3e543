// alertengine/script_handlers.h
// The handlers of compiled SysLog, SMTP and HTTP script files: each reads its file and sends
// the alert through the SysLog sender, the SMTP client or the HTTP client.
#pragma once
#include <cstdint>
#include <string>

#include "protocols/smtp_client.h"  // ProgressSink

namespace vlzt {

// Each reads the compiled script file `path` and sends what it says; 1 when the alert was
// sent (for HTTP: and the reply was judged good), else 0 with the reason logged. `progress`
// receives the progress lines of the utility's test alerts (the service passes none).
int AlertEngine_SysLog(const std::string& path, const ProgressSink& progress = nullptr);
int AlertEngine_SMTP(const std::string& path, const ProgressSink& progress = nullptr);
int AlertEngine_HTTP(const std::string& path, const ProgressSink& progress = nullptr);

// How long AlertEngine_HTTP waits for the reply (120 seconds); tests shorten it.
void SetAlertEngineHTTPTimeout(int32_t seconds);

}  // namespace vlzt
