#pragma once

// The program's version, as the service reports it and records it in its database.
#define KEL_APP_VERSION "3.14.0.60"

// The product's title: the label of "/getVersion", which the single-instance probe looks for.
#define KEL_PRODUCT_TITLE "Quorvane Kelstation"
