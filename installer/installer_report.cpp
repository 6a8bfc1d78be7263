/*
 * Opens and closes the report kept in CurrentRunSettings(); the report options, program folder and
 * command line must be set there before opening.
 */
#include "installer/installer_report.h"

#include "installer/run_settings.h"
#include "upkeep/program_report.h"

void OpenInstallerReport() {
  RunSettings& state = CurrentRunSettings();
  OpenProgramReport(state.report,
                    {.role = "Installer",
                     .version_line = "         Version 3.0  build 135.1           %c\n",
                     .syslog_identity = "TezInstaller"},
                    state.program_folder, state.command_line);
}

void CloseInstallerReport() { CloseProgramReport(CurrentRunSettings().report); }
