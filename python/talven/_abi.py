# SPDX-License-Identifier: Apache-2.0
# Copyright 2026 The libtalven authors
"""The numbers and layouts of the C interfaces, each written here once: the
library's ``talven.h`` and the device decoder's ``talven_device.h``. The tests
compare every one of them with the headers."""

from __future__ import annotations

import ctypes
from ctypes import c_char, c_uint8, c_uint16, c_uint32, c_uint64

# ---- talven.h ---------------------------------------------------------------
OK = 0                              # QR_OK
ERR_PARAM = 2                       # QR_ERR_PARAM
ERR_CRYPT = 4                       # QR_ERR_CRYPT
CODE_LEN = 48                       # QR_CODE_LEN
CODE_HEX_LEN = 96                   # QR_CODE_HEX_LEN
KEY_LEN = 16                        # QR_AES_KEY_LEN (also read from the library)
AES_DECRYPT = 0                     # QR_AES_DECRYPT
AES_ENCRYPT = 1                     # QR_AES_ENCRYPT
AES_ERR_INVALID_KEY_LENGTH = -0x0800    # QR_AES_ERR_INVALID_KEY_LENGTH
AES_ERR_INVALID_INPUT_LENGTH = -0x0810  # QR_AES_ERR_INVALID_INPUT_LENGTH
AES_ERR_BAD_INPUT = -0x0820             # QR_AES_ERR_BAD_INPUT


class UserAcc(ctypes.Structure):
    """``qr_useracc``: four NUL-padded texts and four 16-bit values, 66 bytes."""

    _fields_ = [
        ("datetime1", c_char * 20),
        ("datetime2", c_char * 20),
        ("time1", c_char * 9),
        ("time2", c_char * 9),
        ("value1", c_uint16),
        ("value2", c_uint16),
        ("value3", c_uint16),
        ("value4", c_uint16),
    ]


class QrTime(ctypes.Structure):
    """``qr_time``: second, minute, hour, reserved."""

    _fields_ = [("second", c_uint8), ("minute", c_uint8), ("hour", c_uint8), ("reserved", c_uint8)]


class QrDateTime(ctypes.Structure):
    """``qr_datetime``: ``qr_date`` (day, month, year), then a ``qr_time``."""

    _fields_ = [("day", c_uint8), ("month", c_uint8), ("year", c_uint16), ("time", QrTime)]


class ConfigAcc(ctypes.Structure):
    """``qr_configacc``: the access record as the code carries it, 34 bytes."""

    _fields_ = [
        ("datetime1", QrDateTime),
        ("datetime2", QrDateTime),
        ("time1", QrTime),
        ("time2", QrTime),
        ("value1", c_uint16),
        ("value2", c_uint16),
        ("value3", c_uint16),
        ("value4", c_uint16),
        ("reserved", c_uint16),
    ]


# ---- talven_device.h ----------------------------------------------------------
TYPE_SETKEY = 0                     # TALVEN_DEV_TYPE_SETKEY
TYPE_LIGHT = 1                      # TALVEN_DEV_TYPE_LIGHT
TYPE_ID4 = 2                        # TALVEN_DEV_TYPE_ID4
TYPE_ID7 = 3                        # TALVEN_DEV_TYPE_ID7
TYPE_ACCESS = 4                     # TALVEN_DEV_TYPE_ACCESS
DEV_OK = 0                          # TALVEN_DEV_OK
DEV_ERR_CALENDAR = 12               # TALVEN_DEV_ERR_CALENDAR


class DevTime(ctypes.Structure):
    """``talven_dev_time``."""

    _fields_ = [("hour", c_uint8), ("minute", c_uint8), ("second", c_uint8)]


class DevDateTime(ctypes.Structure):
    """``talven_dev_datetime``."""

    _fields_ = [("year", c_uint16), ("month", c_uint8), ("day", c_uint8), ("time", DevTime)]


class DevLight(ctypes.Structure):
    """``talven_dev_light``."""

    _fields_ = [("mode", c_uint8), ("level", c_uint8), ("value", c_uint16)]


class DevAccess(ctypes.Structure):
    """``talven_dev_access``."""

    _fields_ = [
        ("datetime1", DevDateTime),
        ("datetime2", DevDateTime),
        ("time1", DevTime),
        ("time2", DevTime),
        ("value", c_uint16 * 4),
    ]


class DevCode(ctypes.Structure):
    """``talven_dev_code``: a decoded code."""

    _fields_ = [
        ("type", c_uint8),
        ("len", c_uint8),
        ("at", c_uint16),
        ("ident", c_uint32),
        ("id", c_uint64),
        ("light", DevLight),
        ("access", DevAccess),
    ]


class DecodeOut(ctypes.Structure):
    """What the package's decoder entry writes: the result and a carried key."""

    _fields_ = [("code", DevCode), ("key", c_char * 16)]
