// A header that belongs to one program.
#pragma once
