// An engine header the fixture's lower layers reach for.
#pragma once
