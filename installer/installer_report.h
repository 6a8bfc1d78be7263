// The installer's report: the common program report opened and closed with the installer's
// header and the settings of its run record.
#pragma once

// Opens the report of CurrentRunSettings() with the header of "Installer" (OpenProgramReport).
void OpenInstallerReport();
// Closes that report (CloseProgramReport).
void CloseInstallerReport();
