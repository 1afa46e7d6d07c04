// A platform header the fixture's sources name.
#pragma once
