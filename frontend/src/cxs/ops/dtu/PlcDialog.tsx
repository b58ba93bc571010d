// Switching a PLC Net on: the PLC's address, unless another DTU already
// holds the user's PLC Net, which must be released first.
import { useEffect, useState } from 'react';
import { Alert, Button, Form, Modal } from 'antd';

import { t } from '../../../locales';
import { useSubmit } from '../../../request/useSubmit';
import { notifyResult } from '../../../request/notify';
import { dtuRoute, exitRoute, getURouteDTU, type OpsDtu } from '../api';
import IpInput from './IpInput';
import { isIpv4 } from './ipv4';

export interface PlcDialogProps {
  dtu: OpsDtu;
  // the list and the route holder have changed
  onChanged: () => void;
  onClose: () => void;
}

export default function PlcDialog({ dtu, onChanged, onClose }: PlcDialogProps) {
  const [form] = Form.useForm<{ plc_ip: string }>();
  const [holder, setHolder] = useState<OpsDtu | undefined>(undefined);
  const [sending, setSending] = useState(false);

  const pullHolder = () => getURouteDTU().then(setHolder);
  useEffect(() => {
    void pullHolder();
  }, []);

  const occupied = !!holder && holder.dn !== dtu.dn;

  const release = async () => {
    if (!holder) return;
    if (notifyResult(await exitRoute(holder.dn, true))) {
      await pullHolder();
      onChanged();
    }
  };

  const confirm = async () => {
    const v = await form.validateFields().catch(() => null);
    if (!v) return;
    setSending(true);
    const ok = notifyResult(await dtuRoute(dtu.dn, v.plc_ip));
    setSending(false);
    if (ok) {
      onChanged();
      onClose();
    }
  };

  const submit = useSubmit(confirm);

  return (
    <Modal
      open
      width={400}
      className="cx-plc-dialog"
      title={<div className="cx-plc-title">{dtu.name}</div>}
      okText={t('r0/TUu', '确定')}
      cancelText={t('2QzYmY', '取消')}
      maskClosable={false}
      okButtonProps={{ disabled: occupied, loading: sending }}
      onOk={() => void submit()}
      onCancel={onClose}
    >
      {occupied && (
        <Alert
          type="warning"
          className="cx-plc-occupied"
          message={
            <span>
              {t('TU12Yo', '⚠️ PLC 网络已被设备占用')} <b className="cx-plc-holder">{holder.name}</b> {t('eJkIfR', '已占用！请先断开')}
              <Button size="small" className="cx-plc-release" onClick={() => void release()}>
                {t('YZ+NIZ', '断开')}
              </Button>
            </span>
          }
        />
      )}
      <Form form={form} layout="vertical" disabled={occupied} initialValues={{ plc_ip: dtu.unet_route_ip ?? '' }}>
        <Form.Item
          name="plc_ip"
          label={t('CFnEXV', 'IPv4 地址（PLC）')}
          rules={[
            { required: true, message: t('T9YC2/', '请输入 PLC 的 IPv4 地址') },
            {
              validator: (_, value: string) =>
                !value || isIpv4(value) ? Promise.resolve() : Promise.reject(new Error(t('bpXW+j', '无效的 IPv4'))),
            },
          ]}
        >
          <IpInput />
        </Form.Item>
      </Form>
    </Modal>
  );
}
