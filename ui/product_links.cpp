/*
 * Defines the two addresses from macros the build supplies.
 */
#include "product_links.h"

const char kWebSite[] = CORVANE_WEB_SITE;
const char kDownloadPage[] = CORVANE_DOWNLOAD_PAGE;
