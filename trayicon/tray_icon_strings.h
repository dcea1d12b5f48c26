// String-table identifiers of the notification-area icon's messages. Shared
// by the resource script and the code. String tables are stored in blocks of
// 16 identifiers, so this block (0x7E10 to 0x7E1F) belongs to this unit alone.
#pragma once

#define IDS_TRAYICON_CANNOT_CREATE 0x7E10
#define IDS_TRAYICON_CANNOT_DELETE 0x7E11
