#pragma once

// The program's version, as the service reports it and records it in its database.
#define KEL_APP_VERSION "3.14.0.60"
