<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ApplicationMessages</name>
    <message>
        <source>提示</source>
        <translation>Notice</translation>
    </message>
</context>
<context>
    <name>TAboutForm</name>
    <message>
        <source>关于 KelvoVantix门锁接口</source>
        <translation>About KelvoVantix Door Lock Interface</translation>
    </message>
    <message>
        <source>确定(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>KelvoVantix门锁接口</source>
        <translation>KelvoVantix Door Lock Interface</translation>
    </message>
    <message>
        <source>版本 1.0.0.0</source>
        <translation>Version 1.0.0.0</translation>
    </message>
    <message>
        <source>版权所有 (C) 2024 KelvoVantix</source>
        <translation>Copyright (C) 2024 KelvoVantix</translation>
    </message>
    <message>
        <source>KelvoVantix 酒店智能门锁系统有限公司</source>
        <translation>KelvoVantix Hotel Smart Locks Ltd.</translation>
    </message>
</context>
<context>
    <name>TChangePasswordForm</name>
    <message>
        <source>更改管理员密码</source>
        <translation>Change Administrator Password</translation>
    </message>
    <message>
        <source>新密码：</source>
        <translation>New:</translation>
    </message>
    <message>
        <source>新密码确认：</source>
        <translation>Confirm:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>您两次输入的密码不一致，请重新输入！</source>
        <translation>The two passwords differ. Please enter them again.</translation>
    </message>
    <message>
        <source>管理员密码更改成功！</source>
        <translation>The administrator password has been changed.</translation>
    </message>
</context>
<context>
    <name>TCheckPasswordForm</name>
    <message>
        <source>请输入管理员密码</source>
        <translation>Administrator Password</translation>
    </message>
    <message>
        <source>密码：</source>
        <translation>Pass:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>密码错误 ！</source>
        <translation>Wrong password!</translation>
    </message>
</context>
<context>
    <name>TDoorlockTestForm</name>
    <message>
        <source>测试</source>
        <translation>Test</translation>
    </message>
    <message>
        <source>打开串口</source>
        <translation>Open port</translation>
    </message>
    <message>
        <source>关闭串口</source>
        <translation>Close port</translation>
    </message>
    <message>
        <source>楼号:</source>
        <translation>Bldg:</translation>
    </message>
    <message>
        <source>楼层:</source>
        <translation>Flr:</translation>
    </message>
    <message>
        <source>房号:</source>
        <translation>Rm:</translation>
    </message>
    <message>
        <source>起始时间：</source>
        <translation>Valid from:</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>写卡</source>
        <translation>Write</translation>
    </message>
    <message>
        <source>卡号</source>
        <translation>Card</translation>
    </message>
    <message>
        <source>读卡</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>销卡</source>
        <translation>Erase</translation>
    </message>
    <message>
        <source>卡片日志无法写入，未操作</source>
        <translation>The key journal cannot be written; nothing was done</translation>
    </message>
</context>
<context>
    <name>TMainForm</name>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>工具(&amp;T)</source>
        <translation>&amp;Tools</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>选项(&amp;O)...</source>
        <translation>&amp;Options...</translation>
    </message>
    <message>
        <source>更改管理员密码(&amp;C)</source>
        <translation>&amp;Change Administrator Password</translation>
    </message>
    <message>
        <source>关于(&amp;A)...</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <source>测试(&amp;T)</source>
        <translation>&amp;Test</translation>
    </message>
    <message>
        <source>KelvoVantix门锁接口</source>
        <translation>KelvoVantix Door Lock Interface</translation>
    </message>
    <message>
        <source>门锁接口监听服务器已经启动...</source>
        <translation>The door lock interface listener has started...</translation>
    </message>
    <message>
        <source>接口监听服务器已经停止。</source>
        <translation>The interface listener has stopped.</translation>
    </message>
    <message>
        <source>FIAS连接：关闭</source>
        <translation>FIAS: off</translation>
    </message>
    <message>
        <source>FIAS连接：正在连接</source>
        <translation>FIAS: connecting</translation>
    </message>
    <message>
        <source>FIAS连接：已连接</source>
        <translation>FIAS: alive</translation>
    </message>
    <message>
        <source>FIAS连接：已连接，发卡器 %1/%2</source>
        <translation>FIAS: alive, encoders %1/%2</translation>
    </message>
</context>
<context>
    <name>TOptionForm</name>
    <message>
        <source>QJ_R7门锁接口配置</source>
        <translation>QJ_R7 Door Lock Interface Options</translation>
    </message>
    <message>
        <source>端    口：</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>版本号类型：</source>
        <translation>Lock type:</translation>
    </message>
    <message>
        <source>卡片类型：</source>
        <translation>Card type:</translation>
    </message>
    <message>
        <source>酒店标识：</source>
        <translation>Hotel ID:</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>P3版</source>
        <translation>P3</translation>
    </message>
    <message>
        <source>PA版</source>
        <translation>PA</translation>
    </message>
    <message>
        <source>P9版</source>
        <translation>P9</translation>
    </message>
    <message>
        <source>57卡</source>
        <translation>57 card</translation>
    </message>
    <message>
        <source>EM卡</source>
        <translation>EM card</translation>
    </message>
    <message>
        <source>请重新启动程序,以启用设置的参数！</source>
        <translation>Restart the program for the new settings to take effect.</translation>
    </message>
</context>
</TS>
