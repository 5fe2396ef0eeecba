// The product's web addresses, set when the program is built; empty when there are none.
#pragma once

extern const char kWebSite[];       // the product's web site
extern const char kDownloadPage[];  // where the virtual cable is downloaded, where it isn't made here
