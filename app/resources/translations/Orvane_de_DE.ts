<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>KrDevice</name>
    <message>
        <source>The Arlen system software is upgrading,please do not plug or unplug it during the process.It will take 2 minutes.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
